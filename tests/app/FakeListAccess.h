#pragma once

#include "app/ListedDigestCheck.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace AppTest {

// The result list as the check sees it: its rows, and what the check did to it.
struct FakeList {
    using Row = std::pair<QString, QString>; // period, record number

    QList<Row> rows;
    QList<std::pair<int, bool>> marks; // row, mismatch, in the order given
    QStringList statuses;
    int pauses = 0;
    // Called at each pause with its number (from 1); the answer goes back to the check.
    std::function<bool(FakeList&, int)> onPause;
    bool stopped = false; // a pause answered false
    int callsAfterStop = 0;

    ListedDigestCheck::ListAccess access()
    {
        ListedDigestCheck::ListAccess a;
        a.rowCount = [this] {
            noteCall();
            return int(rows.size());
        };
        a.rowAt = [this](int i) -> std::optional<Row> {
            noteCall();
            if (i < 0 || i >= rows.size())
                return std::nullopt;
            return rows.at(i);
        };
        a.mark = [this](int i, bool mismatch) {
            noteCall();
            marks << std::make_pair(i, mismatch);
        };
        a.status = [this](const QString& s) {
            noteCall();
            statuses << s;
        };
        a.pause = [this] {
            noteCall();
            const bool go = onPause ? onPause(*this, ++pauses) : (++pauses, true);
            stopped = !go;
            return go;
        };
        return a;
    }
    void noteCall()
    {
        if (stopped)
            ++callsAfterStop;
    }
    QList<std::pair<int, bool>> allMatching(int count) const
    {
        QList<std::pair<int, bool>> m;
        for (int i = 0; i < count; ++i)
            m << std::make_pair(i, false);
        return m;
    }
};

} // namespace AppTest
