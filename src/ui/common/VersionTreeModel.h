#pragma once

#include "app/PeriodLedger.h"

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <vector>

// The rows of a result list of deal versions, in one of two views. The normal
// view is a flat list of five columns; the history view has one column, and a
// deal with earlier versions can be expanded to show them below it. Each row
// carries its deal version (the row's tag) and, where the list spans several
// periods, the period that holds it. A deleted version is drawn red; nothing
// is bold.
class VersionTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;

    void Clear();
    bool History() const { return m_history; }

    // The children of a top-level row: its earlier versions.
    void SetChildren(int row, std::vector<LedgerRow>&& children);
    void ClearChildren(int row);

    // The version a row stands for; null for an invalid index.
    const LedgerRow* RowAt(const QModelIndex& index) const;
    // The period of a row (a child's is its deal row's); empty for an invalid
    // index or a list of one period.
    QString PeriodAt(const QModelIndex& index) const;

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

protected:
    struct Node {
        LedgerRow row;
        QString period;
        std::vector<LedgerRow> children;
    };

    // Replaces every row in one step, in the given view.
    void resetRows(std::vector<Node>&& rows, bool history);
    // Switches the view (its columns and headings). The rows go, or with
    // keepRows they stay without their expanded earlier versions.
    void switchView(bool history, bool keepRows);

private:
    std::vector<Node> m_rows;
    bool m_history = false;
};
