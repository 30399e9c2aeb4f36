#pragma once

class QTreeView;
class QWidget;

// The menu actions that several windows bind to their items of the same name
// (CloseWindow, CollapseAll, ExpandAll). Each acts on what it is given and
// returns true: the command has been handled.

// Closes the window (its close handling runs as for the close box).
bool CloseWindowAction(QWidget* window);

// Collapses every expanded row of the list, child rows included, so that no
// row stays expanded. A handler of QTreeView::collapsed may change the rows.
bool CollapseAllAction(QTreeView* list);

// Expands every row that has children and is not expanded, walking the rows
// in their shown order: the children that a handler of QTreeView::expanded
// inserts are walked in turn. Rows that are expanded already are left alone.
bool ExpandAllAction(QTreeView* list);
