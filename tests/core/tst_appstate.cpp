/*
 * Tests that AppState's temporary folder ends with a slash, stays the same across calls, is closed
 * to group and others, and is removed when the AppState is destroyed.
 */
#include "core/AppState.h"
#include "testsupport/TestEnv.h"

#include <QFileInfo>
#include <QTest>

class TestAppState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void tempFolderIsPrivateAndRemoved()
    {
        QString folder;
        {
            // The inner block ends the AppState's life, so the last check sees the folder after
            // destruction.
            AppState s;
            folder = s.TempFolder();
            QVERIFY(!folder.isEmpty());
            QVERIFY(folder.endsWith(QLatin1Char('/')));
            QCOMPARE(s.TempFolder(), folder);
            const QFileInfo fi(folder);
            QVERIFY(fi.isDir());
            QCOMPARE(int(fi.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
        }
        QVERIFY(!QFileInfo::exists(folder));
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
