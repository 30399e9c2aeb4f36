#pragma once

#include "app/PeriodLedger.h"

#include <QAbstractItemModel>
#include <vector>

// The rows of a period ledger window's result list, in one of two views. The
// normal view is a flat list of five columns; the history view has one column,
// and a deal with earlier versions can be expanded to show them below it.
// Each row carries its deal version (the row's tag). A deleted version is
// drawn red; nothing is bold.
class LedgerModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;

    // Replaces every row in one step, in the given view.
    void SetRows(std::vector<LedgerRow>&& rows, bool history);
    void Clear();
    bool History() const { return m_history; }
    // Switches the view (its columns and headings); the rows go.
    void SetHistory(bool history);

    // The children of a top-level row: its earlier versions.
    void SetChildren(int row, std::vector<LedgerRow>&& children);
    void ClearChildren(int row);

    // The version a row stands for; null for an invalid index.
    const LedgerRow* RowAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The headings of the two views.
    static QStringList NormalHeadings();
    static QString HistoryHeading();

private:
    struct Node {
        LedgerRow row;
        std::vector<LedgerRow> children;
    };
    std::vector<Node> m_rows;
    bool m_history = false;
};
