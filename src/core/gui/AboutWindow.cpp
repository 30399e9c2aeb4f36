/*
 * Builds the modal About dialog with every child at a fixed pixel position: the program icon, a
 * version line, the rights notice, the icon credit and a close button. The constructor creates all
 * the widgets, centres the dialog on the primary screen, and finally calls Event_Opening.
 * Event_Opening enlarges the rights notice and fills in the version text.
 */
#include "core/gui/AboutWindow.h"

#include "core/Version.h"
#include "core/gui/Pictures.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// Makes a child label with fixed geometry and alignment. The text cannot be selected, and it is
// drawn black whatever colour the palette held.
QLabel* MakeLabel(
    QWidget* parent, const char* name, const QString& text, const QRect& geometry, Qt::Alignment alignment)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(alignment);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    return label;
}

} // namespace

AboutWindow::AboutWindow()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(QStringLiteral("ケストロバンについて"));
    setModal(true);
    // Every geometry below is laid out inside this fixed 344 by 246 area.
    setFixedSize(344, 246);

    Separator1 = new QFrame(this);
    Separator1->setObjectName(QStringLiteral("Separator1"));
    Separator1->setFrameShape(QFrame::HLine);
    Separator1->setFrameShadow(QFrame::Sunken);
    Separator1->setGeometry(0, 139, 344, 20);

    IconCreditLabel = MakeLabel(this, "IconCreditLabel",
        QStringLiteral("このアプリケーションのアイコンは\n"
                       "ケストロバンのために独自に描いたものです"),
        QRect(11, 166, 321, 32), Qt::AlignHCenter | Qt::AlignTop);

    AboutLabel = MakeLabel(this, "AboutLabel", QStringLiteral("Kestrovan\n© Quenvallis K.K.\nAll rights reserved."),
        QRect(131, 48, 197, 71), Qt::AlignHCenter | Qt::AlignTop);

    CloseButton = new QPushButton(QStringLiteral("閉じる"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setGeometry(132, 211, 80, 22);
    // With neither default nor auto-default set, pressing Enter in the dialog does not reach the
    // close button through the default-button rule.
    CloseButton->setAutoDefault(false);
    CloseButton->setDefault(false);
    connect(CloseButton, &QPushButton::clicked, this, &AboutWindow::CloseButton_Pressed);

    IconCanvas = new QLabel(this);
    IconCanvas->setObjectName(QStringLiteral("IconCanvas"));
    IconCanvas->setGeometry(20, 20, 100, 100);
    IconCanvas->setFocusPolicy(Qt::NoFocus);
    IconCanvas->setAttribute(Qt::WA_TranslucentBackground);
    IconCanvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A null icon leaves the canvas empty. Otherwise a 96-pixel pixmap at the window's device
    // pixel ratio fits inside the 100-pixel canvas.
    const QIcon& icon = CardFileBoxIcon();
    if (!icon.isNull())
        IconCanvas->setPixmap(icon.pixmap(QSize(96, 96), devicePixelRatioF()));

    VersionLabel = MakeLabel(
        this, "VersionLabel", QStringLiteral("Version："), QRect(132, 20, 55, 20), Qt::AlignRight | Qt::AlignVCenter);
    // Where the system font needs more than the 55 pixels, the label grows to the
    // left (the right edge stays against the version text) instead of cutting the text.
    if (const int needed = VersionLabel->fontMetrics().horizontalAdvance(VersionLabel->text()); needed > 55)
        VersionLabel->setGeometry(132 + 55 - needed, 20, needed, 20);
    // The version text starts at 191, just right of the label's right edge at 187. A label needing
    // 70 pixels, for example, starts at 117 and still ends at 187.
    KestrovanVersion
        = MakeLabel(this, "KestrovanVersion", QString(), QRect(191, 20, 100, 20), Qt::AlignLeft | Qt::AlignVCenter);

    // Without a primary screen the dialog keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // This call must come after AboutLabel and KestrovanVersion exist, since it uses both.
    Event_Opening();
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::CloseButton_Pressed() { close(); }

// Sets the rights notice to 14 points and shows the program's short version text.
void AboutWindow::Event_Opening()
{
    QFont font = AboutLabel->font();
    font.setPointSize(14);
    AboutLabel->setFont(font);
    KestrovanVersion->setText(KestrovanVersion::ShortVersion());
}
