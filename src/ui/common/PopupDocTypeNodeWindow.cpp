/*
 * Builds the document-type picker from the DocType list in the preferences. Its list and close
 * button then follow the window's size.
 */
#include "ui/common/PopupDocTypeNodeWindow.h"

#include "app/App.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"

#include <QListWidget>
#include <QPushButton>

namespace {
constexpr int DesignWidth = 198;
constexpr int DesignHeight = 210;
} // namespace

PopupDocTypeNodeWindow::PopupDocTypeNodeWindow(App& app, const QString& title)
    : PickerWindow(app, title, QSize(DesignWidth, DesignHeight))
{
    setObjectName(QStringLiteral("PopupDocTypeNodeWindow"));
    // The list spans the design width above the close button, which takes the bottom 29 pixels.
    createListAndCloseButton(QRect(0, 2, 198, 179), QRect(0, 181, 198, 29));
    guarded("opening", [this] {
        const QString result = CreateDealTypeList();
        // Any result other than the literal "OK" is shown to the user as a message.
        if (result != QLatin1String("OK"))
            m_app.Ui()->MessageBox(result);
    });
}

QString PopupDocTypeNodeWindow::CreateDealTypeList()
{
    bool found = false;
    // With no preferences loaded, found stays false and the error text is returned.
    const QStringList types = m_app.XmlPref ? m_app.XmlPref->DocTypes(&found) : QStringList();
    if (!found)
        return QStringLiteral("can't find DocType node");
    TextList->clear();
    TextList->addItems(types);
    return QStringLiteral("OK");
}

void PopupDocTypeNodeWindow::resizeEvent(QResizeEvent* event)
{
    PickerWindow::resizeEvent(event);
    const int w = width();
    const int h = height();
    // The design gaps are kept. At height 300 the list is 300-31=269 tall, and the button starts
    // at 300-29=271.
    TextList->setGeometry(0, 2, w, h - (DesignHeight - 179));
    CloseButton->setGeometry(0, h - (DesignHeight - 181), w, 29);
}
