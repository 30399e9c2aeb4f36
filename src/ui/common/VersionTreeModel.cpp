/*
 * Provides a two-level item model for the deal list. Each top-level node holds a deal row and its
 * period, and in the history view it may also hold earlier versions as children. An index encodes
 * its level in its internal id, so parent and RowAt need no pointers into vectors that can
 * reallocate. The normal view has five columns of cells, and the history view has one column with
 * a version line per row. Whole-model resets replace the rows or switch the view; SetChildren and
 * ClearChildren change one node's children with row insert and remove notifications.
 */
#include "ui/common/VersionTreeModel.h"

#include <QBrush>
#include <QColor>
#include <QSize>

namespace {

// A top-level row's internal id is 0; a child's is its parent's row + 1.
constexpr quintptr TopLevel = 0;
// Every row's height, given through SizeHintRole, matching the list's uniform row heights.
constexpr int RowHeight = 30;

} // namespace

QStringList VersionTreeModel::NormalHeadings()
{
    return { QStringLiteral("取引日"), QStringLiteral("取引先"), QStringLiteral("金額"), QStringLiteral("種別"),
        QStringLiteral("取引名") };
}

QString VersionTreeModel::HistoryHeading() { return QStringLiteral("更新日_取引日_取引先_金額_種別_取引名"); }

// The view flag and the rows change inside one reset, because the column count follows m_history.
void VersionTreeModel::resetRows(std::vector<Node>&& rows, bool history)
{
    beginResetModel();
    m_history = history;
    m_rows = std::move(rows);
    endResetModel();
}

void VersionTreeModel::Clear()
{
    // An empty model is not reset again.
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// keepRows keeps the deal rows but drops every list of read children, so an expanded row has to be
// read again.
void VersionTreeModel::switchView(bool history, bool keepRows)
{
    beginResetModel();
    m_history = history;
    if (keepRows) {
        for (Node& node : m_rows)
            node.children.clear();
    } else {
        m_rows.clear();
    }
    endResetModel();
}

void VersionTreeModel::SetChildren(int row, std::vector<LedgerRow>&& children)
{
    // Children exist only in the history view; rowCount reports none in the normal view, so they
    // are refused here.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || !m_history)
        return;
    // The old children are removed with their own notification before the new ones are inserted,
    // so every count change is announced.
    ClearChildren(row);
    if (children.empty())
        return;
    const QModelIndex parent = index(row, 0);
    // Example: three children become rows 0 to 2 under the deal row's column-0 index.
    beginInsertRows(parent, 0, static_cast<int>(children.size()) - 1);
    m_rows[row].children = std::move(children);
    endInsertRows();
}

void VersionTreeModel::ClearChildren(int row)
{
    // An empty range is skipped, because a remove notification needs first ≤ last.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || m_rows[row].children.empty())
        return;
    const QModelIndex parent = index(row, 0);
    beginRemoveRows(parent, 0, static_cast<int>(m_rows[row].children.size()) - 1);
    m_rows[row].children.clear();
    endRemoveRows();
}

const LedgerRow* VersionTreeModel::RowAt(const QModelIndex& index) const
{
    // An index from another model would give a different meaning to its internal id.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    if (index.internalId() == TopLevel)
        return index.row() < static_cast<int>(m_rows.size()) ? &m_rows[index.row()].row : nullptr;
    // Example: internal id 4 marks a child of top-level row 3.
    const auto parentRow = static_cast<size_t>(index.internalId() - 1);
    if (parentRow >= m_rows.size() || index.row() >= static_cast<int>(m_rows[parentRow].children.size()))
        return nullptr;
    return &m_rows[parentRow].children[index.row()];
}

QString VersionTreeModel::PeriodAt(const QModelIndex& index) const
{
    if (!RowAt(index))
        return QString();
    // A child takes its period from its parent node.
    const size_t top = index.internalId() == TopLevel ? static_cast<size_t>(index.row())
                                                      : static_cast<size_t>(index.internalId() - 1);
    return m_rows[top].period;
}

QModelIndex VersionTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // The bounds come from rowCount, so child indexes exist only in the history view and only
    // under column 0.
    if (row < 0 || column < 0 || column >= columnCount(parent) || row >= rowCount(parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, TopLevel);
    // The id is the parent's row plus one, which keeps 0 for the top level.
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex VersionTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == TopLevel)
        return QModelIndex();
    // Every child's parent index is at column 0.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, TopLevel);
}

int VersionTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_rows.size());
    // Only column 0 of a top-level row has children.
    if (parent.internalId() != TopLevel || parent.column() != 0 || !m_history)
        return 0;
    return parent.row() < static_cast<int>(m_rows.size()) ? static_cast<int>(m_rows[parent.row()].children.size()) : 0;
}

int VersionTreeModel::columnCount(const QModelIndex&) const { return m_history ? 1 : 5; }

bool VersionTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !m_rows.empty();
    // Only a deal row of the history view that has earlier versions expands;
    // its children are read when it does.
    if (!m_history || parent.internalId() != TopLevel || parent.column() != 0)
        return false;
    // Expandable is decided by the deal row itself, so a row can show an expander before any
    // children have been read.
    return parent.row() < static_cast<int>(m_rows.size()) && m_rows[parent.row()].row.Expandable();
}

QVariant VersionTreeModel::data(const QModelIndex& index, int role) const
{
    const LedgerRow* row = RowAt(index);
    if (!row)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        if (m_history)
            return row->VersionLine();
        // value() gives an empty QString for a column beyond the row's cells.
        return row->NormalCells().value(index.column());
    case Qt::ForegroundRole:
        // Deleted rows are painted red; other rows keep the view's colour.
        if (row->Deleted())
            return QBrush(QColor(255, 0, 0));
        return QVariant();
    case Qt::TextAlignmentRole:
        // The date column of the normal view is centred; all other text is left-aligned and
        // vertically centred.
        if (!m_history && index.column() == 0)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::SizeHintRole:
        // A width of -1 leaves the width to the view.
        return QSize(-1, RowHeight);
    default:
        return QVariant();
    }
}

QVariant VersionTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        if (m_history)
            return section == 0 ? QVariant(HistoryHeading()) : QVariant();
        const QStringList headings = NormalHeadings();
        return section >= 0 && section < headings.size() ? QVariant(headings.at(section)) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            Qt::Alignment(m_history ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::Alignment(Qt::AlignCenter)));
    return QVariant();
}

Qt::ItemFlags VersionTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid index, at either level, can be selected but not edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
