/*
 * Stateless helpers that both deal windows call from their own handlers, acting only on the App
 * and widgets passed in. DroppedDocument decides what a drop may become, DocumentIcon and
 * ShowFocus draw the drop area, RunOcr and Notify report to the status line, and RefusesPriceKey
 * judges typed keys.
 */
#include "ui/common/DealForm.h"

#include "app/App.h"
#include "app/DealEntry.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/gui/Pictures.h"
#include "ui/common/DesignControls.h"
#include "ui/common/DropCanvas.h"
#include "ui/common/KeyText.h"
#include "ui/common/Pickers.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

#include <exception>
#include <sys/stat.h>

namespace DealForm {

QString DroppedDocument(const QString& rawPath, const QString& baseFolder, WithoutBaseFolder withoutBase)
{
    if (rawPath.isEmpty())
        return QString();
    struct stat st { };
    // lstat does not follow links, so a link is refused even when it points at a plain file; only
    // regular files and folders pass.
    if (::lstat(QFile::encodeName(rawPath).constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return QString();
    const QFileInfo item(rawPath);
    QString path = QDir::cleanPath(item.absoluteFilePath());
    // A folder is marked by a trailing slash, e.g. /home/u/docs becomes /home/u/docs/.
    if (item.isDir() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');

    if (baseFolder.isEmpty())
        return withoutBase == WithoutBaseFolder::TakeDrops ? path : QString();
    // Nothing inside the base folder (a stored item, a period folder or its
    // database) can become a deal's document.
    if (path.left(baseFolder.size()).compare(baseFolder, Qt::CaseInsensitive) == 0)
        return QString();
    // The same base folder reached through another spelling (a link above it).
    const QString canonicalBase = QFileInfo(baseFolder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, and this test is then skipped.
    const QString canonicalItem = item.canonicalFilePath();
    if (!canonicalBase.isEmpty() && !canonicalItem.isEmpty()
        && (canonicalItem == canonicalBase || canonicalItem.startsWith(canonicalBase + QLatin1Char('/'))))
        return QString();
    return path;
}

QPixmap DocumentIcon(const QFileInfo& item, int edge, const QStyle* style, IconFit fit)
{
    QIcon icon = QFileIconProvider().icon(item);
    if (icon.isNull() && style)
        icon = style->standardIcon(item.isDir() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    QPixmap picture = icon.isNull() ? QPixmap() : icon.pixmap(QSize(edge, edge));
    // An icon offers its pictures up to some size: the largest is drawn at the edge.
    if (fit == IconFit::ToEdge && !picture.isNull() && picture.width() != edge)
        picture = picture.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

void OpenDocument(App& app, const QString& shown)
{
    if (shown.isEmpty())
        return;
    app.Ui()->OpenInDefaultApp(DealEntry::DocumentPath(shown));
}

void StyleOcrButton(QToolButton* button)
{
    button->setIcon(OcrButtonIcon());
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
}

void ShowFocus(RectangleShape* frame, bool focused)
{
    if (focused)
        frame->SetBorder(QColor(0, 0, 255), 3);
    else
        frame->SetBorder(QColor(0, 0, 0), 1);
}

bool RefusesPriceKey(const QString& key)
{
    if (key.size() == 1) {
        const char16_t c = key.at(0).unicode();
        // Only a single character can pass: "5" or "," passes, while "a", an empty text or a
        // two-character text is refused.
        if ((c >= u'0' && c <= u'9') || c == u',' || c == 8 || c == 9 || c == 28 || c == 29)
            return false;
    }
    return true;
}

bool RefusesPriceKey(const QKeyEvent& key)
{
    // The clipboard and select-all shortcuts are let through first, since their typed text alone
    // may be refused.
    if (key.matches(QKeySequence::Cut) || key.matches(QKeySequence::Copy) || key.matches(QKeySequence::Paste)
        || key.matches(QKeySequence::SelectAll))
        return false;
    return RefusesPriceKey(KeyText(key));
}

void PickPartnerInto(App& app, QWidget* owner, QLineEdit* partnerField)
{
    const QString partner = PickPartner(app, owner, partnerField, partnerField->text());
    if (!partner.isEmpty())
        partnerField->setText(partner);
}

void RunOcr(App& app, bool& running, const QString& document, QProgressBar* wheel, QLabel* status, const char* owner)
{
    if (running)
        return;
    try {
        // The rollback restores running when DoOCR returns or throws, so a failed run never blocks
        // the next request.
        const QScopedValueRollback<bool> busy(running, true);
        const QString answer = app.ocr().DoOCR(document, wheel, status);
        // OK in any letter case leaves the status line as DoOCR left it; any other answer is shown
        // there.
        if (!EqualsNoCase(answer, QStringLiteral("OK")))
            status->setText(answer);
    } catch (const std::exception& e) {
        // A std::exception is logged under the owner's name and goes no further than this call.
        qWarning("%s OCR: %s", owner, e.what());
    }
}

void Notify(App& app, QLabel* status, const EntryNotice& notice)
{
    if (notice.inMessageBox)
        app.Ui()->MessageBox(notice.text);
    else
        status->setText(notice.text);
}

void Detach(QWidget* window, DropCanvasWidget* canvas)
{
    DetachChildren(window);
    if (canvas) {
        // Clearing the hooks keeps a late key or mouse event on the canvas from calling into the
        // window being destroyed.
        canvas->KeyDown = nullptr;
        canvas->MouseDown = nullptr;
    }
}

void FitPrompt(QLabel* prompt)
{
    QFont font = prompt->font();
    // Shrinks in half-point steps while the text is too wide: a 9-point font goes 8.5, 8, 7.5 and
    // stops at 7 at the latest.
    while (QFontMetrics(font).horizontalAdvance(prompt->text()) > prompt->width() && font.pointSizeF() > 7)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    prompt->setFont(font);
}

} // namespace DealForm
