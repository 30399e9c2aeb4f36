/*
 * Builds the registration window's menu bar from named menus and items. The constructor runs the
 * four builders in order (File, Edit, Window, Help) and then binds the edit commands.
 * MainMenuBarInstance hands out one shared bar and makes a new one once its guarded pointer reads
 * null. Menu, item and separator names are the keys by which other code looks actions up, so
 * renaming one here breaks those lookups.
 */
#include "ui/registration/MainMenuBar.h"

#include <QMenu>
#include <QPointer>

MainMenuBar::MainMenuBar()
{
    setObjectName(QStringLiteral("MainMenuBar"));
    Untitled0();
    Untitled1();
    Untitled2();
    Untitled3();
    // Runs after the four builders, so the Edit items exist by then.
    BindEditCommands();
}

void MainMenuBar::Untitled0()
{
    addNamedMenu(QStringLiteral("FileMenu"), QStringLiteral("ファイル"));
    QAction* quit = addNamedItem(QStringLiteral("FileMenu"), QStringLiteral("FileQuit"), QStringLiteral("終了"));
    // QuitRole lets Qt move the item into the application menu on platforms that have one.
    quit->setMenuRole(QAction::QuitRole);
}

void MainMenuBar::Untitled1()
{
    const QString menu = QStringLiteral("EditMenu");
    addNamedMenu(menu, QStringLiteral("編集"));
    addNamedItem(menu, QStringLiteral("EditCut"), QStringLiteral("カット"), QKeySequence(QStringLiteral("Ctrl+X")));
    addNamedItem(menu, QStringLiteral("EditCopy"), QStringLiteral("コピー"), QKeySequence(QStringLiteral("Ctrl+C")));
    addNamedItem(menu, QStringLiteral("EditPaste"), QStringLiteral("ペースト"), QKeySequence(QStringLiteral("Ctrl+V")));
    // Separators are named too, so they can be looked up like items.
    addNamedSeparator(menu, QStringLiteral("EditSeparator2"));
    addNamedItem(
        menu, QStringLiteral("EditSelectAll"), QStringLiteral("全選択"), QKeySequence(QStringLiteral("Ctrl+A")));
    addNamedSeparator(menu, QStringLiteral("UntitledSeparator"));
    addNamedItem(menu, QStringLiteral("SetupItem"), QStringLiteral("環境設定"));
}

void MainMenuBar::Untitled2()
{
    const QString menu = QStringLiteral("WindowMenu");
    addNamedMenu(menu, QStringLiteral("ウインドウ"));
    addNamedItem(
        menu, QStringLiteral("AllPeriodsSearch"), QStringLiteral("全期間検索"), QKeySequence(QStringLiteral("Ctrl+F")));
    addNamedSeparator(menu, QStringLiteral("UntitledSeparator0"));
    addNamedItem(menu, QStringLiteral("DealPartnersMasterItem"), QStringLiteral("取引先マスター"),
        QKeySequence(QStringLiteral("Ctrl+M")));
}

void MainMenuBar::Untitled3()
{
    addNamedMenu(QStringLiteral("HelpMenu"), QStringLiteral("ヘルプ"));
    addNamedItem(QStringLiteral("HelpMenu"), QStringLiteral("AboutItem"), QStringLiteral("ケストロバンについて"));
}

MainMenuBar* MainMenuBarInstance()
{
    // The QPointer turns null when the bar is destroyed along with a window that owned it. The
    // next call then builds a new bar instead of handing back a dangling one.
    static QPointer<MainMenuBar> bar;
    if (!bar)
        bar = new MainMenuBar;
    return bar;
}
