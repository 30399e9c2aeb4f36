/*
 * Fills the cross-period search window's menu bar using the base bar's named helpers. Untitled0
 * builds the File menu and Untitled1 the Edit menu. Each menu, item and separator is registered
 * under a name, and the window later finds it by that name to bind its action or to enable and
 * disable it.
 */
#include "ui/search/AllPeriodsMenuBar.h"

#include <QKeySequence>

AllPeriodsMenuBar::AllPeriodsMenuBar(QWidget* parent)
    : DealPeriodMenuBar(parent)
{
    setObjectName(QStringLiteral("AllPeriodsMenuBar"));
}

void AllPeriodsMenuBar::Untitled0()
{
    const QString menu = QStringLiteral("FileMenu");
    addNamedMenu(menu, QStringLiteral("ファイル"));
    // Each item names the menu it goes into, so addNamedMenu for that menu comes first.
    addNamedItem(
        menu, QStringLiteral("ExportItem"), QStringLiteral("エクスポート"), QKeySequence(Qt::CTRL | Qt::Key_E));
    addNamedSeparator(menu, QStringLiteral("UntitledSeparator"));
    addNamedItem(menu, QStringLiteral("CloseWindow"), QStringLiteral("閉じる"), QKeySequence(Qt::CTRL | Qt::Key_W));
}

void AllPeriodsMenuBar::Untitled1()
{
    const QString menu = QStringLiteral("EditMenu");
    addNamedMenu(menu, QStringLiteral("編集"));
    addNamedItem(menu, QStringLiteral("EditCut"), QStringLiteral("カット"), QKeySequence(Qt::CTRL | Qt::Key_X));
    addNamedItem(menu, QStringLiteral("EditCopy"), QStringLiteral("コピー"), QKeySequence(Qt::CTRL | Qt::Key_C));
    addNamedItem(menu, QStringLiteral("EditPaste"), QStringLiteral("ペースト"), QKeySequence(Qt::CTRL | Qt::Key_V));
    addNamedSeparator(menu, QStringLiteral("UntitledSeparator1"));
    // The window binds CollapseAll and ExpandAll by these names; both do nothing while an export
    // or digest check is running.
    addNamedItem(
        menu, QStringLiteral("CollapseAll"), QStringLiteral("全てたたむ"), QKeySequence(Qt::CTRL | Qt::Key_Up));
    addNamedItem(menu, QStringLiteral("ExpandAll"), QStringLiteral("全て展開"), QKeySequence(Qt::CTRL | Qt::Key_Down));
    addNamedSeparator(menu, QStringLiteral("EditSeparator2"));
    addNamedItem(menu, QStringLiteral("EditSelectAll"), QStringLiteral("全選択"), QKeySequence(Qt::CTRL | Qt::Key_A));
    addNamedSeparator(menu, QStringLiteral("UntitledSeparator0"));
    // CheckHashItem is bound to the window's digest check. The window disables it together with
    // ExportItem, CollapseAll and ExpandAll while a run is in progress.
    addNamedItem(menu, QStringLiteral("CheckHashItem"), QStringLiteral("ハッシュ値をチェック"),
        QKeySequence(Qt::CTRL | Qt::Key_H));
}
