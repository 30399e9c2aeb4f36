#include "ui/registration/MainMenuBar.h"

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTextEdit>

namespace {

// The standard edit commands act on the focused text control.
void editFocused(const char* member)
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        return;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w))
        QMetaObject::invokeMethod(w, member);
}

} // namespace

MainMenuBar::MainMenuBar()
{
    setObjectName(QStringLiteral("MainMenuBar"));
    Untitled0();
    Untitled1();
    Untitled2();
    Untitled3();
}

QMenu* MainMenuBar::addNamedMenu(const QString& name, const QString& caption)
{
    auto* menu = new QMenu(caption, this);
    menu->setObjectName(name);
    menu->menuAction()->setObjectName(name);
    addMenu(menu);
    return menu;
}

QAction* MainMenuBar::addItem(
    const QString& menuName, const QString& name, const QString& caption, const QKeySequence& shortcut)
{
    auto* menu = findChild<QMenu*>(menuName, Qt::FindDirectChildrenOnly);
    Q_ASSERT(menu);
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    menu->addAction(action);
    return action;
}

QAction* MainMenuBar::addSeparator(const QString& menuName, const QString& name)
{
    auto* menu = findChild<QMenu*>(menuName, Qt::FindDirectChildrenOnly);
    Q_ASSERT(menu);
    auto* action = new QAction(this);
    action->setObjectName(name);
    action->setSeparator(true);
    menu->addAction(action);
    return action;
}

QAction* MainMenuBar::Item(const QString& name) const
{
    for (QAction* a : findChildren<QAction*>()) {
        if (a->objectName() == name)
            return a;
    }
    return nullptr;
}

void MainMenuBar::Untitled0()
{
    addNamedMenu(QStringLiteral("FileMenu"), QStringLiteral("ファイル"));
    QAction* quit = addItem(QStringLiteral("FileMenu"), QStringLiteral("FileQuit"), QStringLiteral("終了"));
    quit->setMenuRole(QAction::QuitRole);
}

void MainMenuBar::Untitled1()
{
    const QString menu = QStringLiteral("EditMenu");
    addNamedMenu(menu, QStringLiteral("編集"));
    QAction* cut
        = addItem(menu, QStringLiteral("EditCut"), QStringLiteral("カット"), QKeySequence(QStringLiteral("Ctrl+X")));
    QAction* copy
        = addItem(menu, QStringLiteral("EditCopy"), QStringLiteral("コピー"), QKeySequence(QStringLiteral("Ctrl+C")));
    QAction* paste = addItem(
        menu, QStringLiteral("EditPaste"), QStringLiteral("ペースト"), QKeySequence(QStringLiteral("Ctrl+V")));
    addSeparator(menu, QStringLiteral("EditSeparator2"));
    QAction* selectAll = addItem(
        menu, QStringLiteral("EditSelectAll"), QStringLiteral("全選択"), QKeySequence(QStringLiteral("Ctrl+A")));
    addSeparator(menu, QStringLiteral("UntitledSeparator"));
    addItem(menu, QStringLiteral("SetupItem"), QStringLiteral("環境設定"));

    connect(cut, &QAction::triggered, this, [] { editFocused("cut"); });
    connect(copy, &QAction::triggered, this, [] { editFocused("copy"); });
    connect(paste, &QAction::triggered, this, [] { editFocused("paste"); });
    connect(selectAll, &QAction::triggered, this, [] { editFocused("selectAll"); });
}

void MainMenuBar::Untitled2()
{
    const QString menu = QStringLiteral("WindowMenu");
    addNamedMenu(menu, QStringLiteral("ウインドウ"));
    addItem(
        menu, QStringLiteral("AllPeriodsSearch"), QStringLiteral("全期間検索"), QKeySequence(QStringLiteral("Ctrl+F")));
    addSeparator(menu, QStringLiteral("UntitledSeparator0"));
    addItem(menu, QStringLiteral("DealPartnersMasterItem"), QStringLiteral("取引先マスター"),
        QKeySequence(QStringLiteral("Ctrl+M")));
}

void MainMenuBar::Untitled3()
{
    addNamedMenu(QStringLiteral("HelpMenu"), QStringLiteral("ヘルプ"));
    addItem(QStringLiteral("HelpMenu"), QStringLiteral("AboutItem"), QStringLiteral("ケストロバンについて"));
}

MainMenuBar* MainMenuBarInstance()
{
    static QPointer<MainMenuBar> bar;
    if (!bar)
        bar = new MainMenuBar;
    return bar;
}
