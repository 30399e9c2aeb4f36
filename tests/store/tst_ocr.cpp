/*
 * Tests OCRClass, which reads its setup from the "OCR" preference node, loads an engine library
 * when needed, recognises a picture and writes the text to a result file under OutputFolder.
 * initTestCase loads the preferences and paints a 300 dpi picture with one Latin line and one
 * Japanese line. The node and set helpers edit attributes of the Setup and Output children, and
 * each test restores what it changed before checking, so later tests see the default settings.
 * Whether the library is loaded is static state, so the tests that expect it unloaded must come
 * before recognises; Qt Test runs the slots in declaration order.
 */
#include "core/AppState.h"
#include "core/Codec.h"
#include "core/XmlPrefClass.h"
#include "store/OCRClass.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Turns a UTF-8 literal, such as the Japanese answers, into a QString.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

const QString kLatinWord = QStringLiteral("Invoice");
// Seven characters; recognises accepts the run if at least three of them are found.
const QString kJapanese = u("請求書合計金額");

// Stands in for a window's progress wheel and status label: keeps every
// state it was put in.
class Recorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible WRITE setVisible)
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    bool visible() const { return m_visible; }
    // Every call is recorded, even one that repeats the current value, so the history shows each
    // change made by DoOCR.
    void setVisible(bool v)
    {
        m_visible = v;
        history << (v ? u("shown") : u("hidden"));
    }
    QString text() const { return m_text; }
    // As with setVisible, each call appends, so a clear to the empty string also shows up in the
    // history.
    void setText(const QString& t)
    {
        m_text = t;
        history << t;
    }
    QStringList history;
public Q_SLOTS:
    // Counts calls; wrongLibraryThenCorrected expects at least two.
    void repaint() { ++repaints; }

public:
    int repaints = 0;

private:
    bool m_visible = false;
    // A non-empty start value, so a later empty text() means the label was actually cleared.
    QString m_text = u("before");
};

using TestEnv::ReadFile;
using TestEnv::WriteFile;

} // namespace

class TestOcr : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppState> m_app;
    FakeUiServices m_fake;
    QString m_picture;

    xmlNodePtr node(const char* child)
    {
        return XmlPrefClass::FirstChildElement(m_app->XmlPref->GetNode(u("OCR")), QString::fromLatin1(child));
    }
    void set(const char* child, const char* attr, const QString& value)
    {
        XmlPrefClass::SetAttribute(node(child), QString::fromLatin1(attr), value);
    }
    // Every run writes OCRout.txt, the default filename that answersBeforeAnyWork restores after
    // each row.
    QString outputPath() const { return OCRClass::OutputFolder() + u("OCRout.txt"); }

    // The text of a result file in the expected encoding (no byte-order mark);
    // empty when the bytes are not in it. A code page 932 file holding
    // Japanese is never valid UTF-8.
    static QString decodeResult(const QByteArray& bytes, bool shiftJis)
    {
        // With shiftJis the bytes must fail UTF-8 decoding before they are read as CP932; valid
        // UTF-8 yields empty and fails the test. Otherwise a decoding error or a leading
        // byte-order mark yields empty.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString asUtf8 = utf8.decode(bytes);
        if (shiftJis)
            return utf8.hasError() ? Codec::FromCp932(bytes) : QString();
        return utf8.hasError() || bytes.startsWith("\xef\xbb\xbf") ? QString() : asUtf8;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::Isolate();
        // one engine thread: much faster on a busy machine
        qputenv("OMP_THREAD_LIMIT", "1");
        QVERIFY(m_dir.isValid());
        m_app = std::make_unique<AppState>();
        m_app->SetUi(&m_fake);
        m_app->XmlPref = std::make_unique<XmlPrefClass>(m_app.get());
        QCOMPARE(m_app->XmlPref->LoadPreference(), qint64(0));
        QVERIFY(node("Setup") && node("Output"));
        // The default library name from the loaded preferences; other tests set it back to this
        // value.
        QCOMPARE(XmlPrefClass::Attribute(node("Setup"), u("mainLib")), u("libtesseract.so.5"));

        QImage image(1100, 360, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setDotsPerMeterX(11811); // 300 dpi
        image.setDotsPerMeterY(11811);
        {
            QPainter p(&image);
            p.setPen(Qt::black);
            // 72-pixel glyphs at 300 dpi. The baselines at 130 and 280 keep the two lines apart
            // within the 360-pixel height.
            QFont font(u("Noto Sans CJK JP"));
            font.setPixelSize(72);
            p.setFont(font);
            p.drawText(60, 130, kLatinWord + u(" 2024"));
            p.drawText(60, 280, kJapanese);
        }
        m_picture = m_dir.filePath(u("画像.png"));
        QVERIFY(image.save(m_picture));
    }

    // Runs before each test function, so `opened` holds only the files the current test caused to
    // be opened.
    void init() { m_fake.opened.clear(); }

    void constructionLoadsNothing()
    {
        OCRClass ocr(m_app.get());
        QVERIFY(!OCRClass::LibraryLoaded());
        QVERIFY(ocr.OCRText.isEmpty());
        QVERIFY(!ocr.pic);
        QVERIFY(!ocr.TessOCR);
        // Without a loaded library, Analyze answers with a message rather than trying to
        // recognise.
        QCOMPARE(ocr.Analyze(m_picture), u("need to load TessEngine Library"));
        // The folder sits under the isolated root and ends with '/', so outputPath can append the
        // file name.
        QCOMPARE(OCRClass::OutputFolder(), TestEnv::Root() + u("/data/Quenvallis/Kestrovan1-2-0/temp/"));
    }

    void answersBeforeAnyWork_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("oldFileKept");
        // oldFileKept is true when the answer comes before the previous result is removed. In the
        // "relative image" row the old file is already gone. Two answers differ from the others
        // only by a trailing space, and the exact comparison tells them apart.
        QTest::newRow("empty path") << QString() << u("OCRout.txt") << u("画像ファイルを設定してください") << true;
        QTest::newRow("name with slash") << u("/x.png") << u("a/b.txt") << u("OCR output file access error") << true;
        QTest::newRow("name dotdot") << u("/x.png") << u("..") << u("OCR output file access error") << true;
        QTest::newRow("empty name") << u("/x.png") << QString() << u("OCR output file access error ") << true;
        QTest::newRow("name is a folder") << u("/x.png") << u("afolder") << u("OCR output file access error ") << true;
        QTest::newRow("relative image") << u("x.png") << u("OCRout.txt") << u("x.png access error") << false;
    }
    void answersBeforeAnyWork()
    {
        QFETCH(QString, image);
        QFETCH(QString, filename);
        QFETCH(QString, answer);
        QFETCH(bool, oldFileKept);
        // Gives the "name is a folder" row an existing directory to name.
        QVERIFY(QDir().mkpath(OCRClass::OutputFolder() + u("afolder")));
        QVERIFY(WriteFile(outputPath(), "old"));
        set("Output", "filename", filename);
        OCRClass ocr(m_app.get());
        Recorder wheel;
        Recorder label;
        // These answers come before any progress is shown, so both recorders must stay untouched.
        QCOMPARE(ocr.DoOCR(image, &wheel, &label), answer);
        set("Output", "filename", u("OCRout.txt"));
        QVERIFY(wheel.history.isEmpty());
        QVERIFY(label.history.isEmpty());
        QCOMPARE(QFile::exists(outputPath()), oldFileKept);
        QVERIFY(m_fake.opened.isEmpty());
        QVERIFY(!OCRClass::LibraryLoaded());
    }

    // Runs before any successful load: a library that cannot be loaded is
    // reported, and a corrected setting works without a restart.
    void wrongLibraryThenCorrected_data()
    {
        QTest::addColumn<QString>("mainLib");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing name") << QString() << u("no library name");
        QTest::newRow("not there") << u("libtesseract-missing.so.5") << u("libtesseract-missing.so.5");
        // libz loads but lacks the engine's entry point, so the answer names the missing
        // TessBaseAPICreate.
        QTest::newRow("not the engine") << u("libz.so.1") << u("TessBaseAPICreate");
    }
    void wrongLibraryThenCorrected()
    {
        QFETCH(QString, mainLib);
        QFETCH(QString, expected);
        set("Setup", "mainLib", mainLib);
        QVERIFY(WriteFile(outputPath(), "old"));
        OCRClass ocr(m_app.get());
        Recorder wheel;
        Recorder label;
        const QString answer = ocr.DoOCR(m_picture, &wheel, &label);
        set("Setup", "mainLib", u("libtesseract.so.5"));
        QVERIFY2(answer.contains(expected), qPrintable(answer));
        QVERIFY(answer != u("OK"));
        QVERIFY(!OCRClass::LibraryLoaded());
        // Even on failure, the wheel is shown then hidden, and the label gets the status then is
        // cleared.
        QCOMPARE(wheel.history, (QStringList { u("shown"), u("hidden") }));
        QCOMPARE(label.history, (QStringList { u("文字を認識中..."), QString() }));
        QVERIFY(label.repaints >= 2);
        // The old result is removed before loading, so a failed run leaves no stale file.
        QVERIFY(!QFile::exists(outputPath())); // the previous result is gone
        QVERIFY(m_fake.opened.isEmpty());
    }

    void recognises_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("shiftJis");
        QTest::newRow("UTF8") << u("UTF8") << false;
        // Only this spelling selects CP932, whatever its case; "Shift_JIS" falls back to UTF-8.
        QTest::newRow("shiftjis any case") << u("shiftjis") << true;
        QTest::newRow("Shift_JIS is not the setting") << u("Shift_JIS") << false;
    }
    void recognises()
    {
        QFETCH(QString, encoding);
        QFETCH(bool, shiftJis);
        set("Output", "encoding", encoding);
        // the working folder only helps find the libraries; the current folder stays
        set("Setup", "workingDirectory", m_dir.path());
        const QString currentFolder = QDir::currentPath();
        QVERIFY(WriteFile(outputPath(), "previous result"));
        OCRClass ocr(m_app.get());
        Recorder wheel;
        Recorder label;
        const QString answer = ocr.DoOCR(m_picture, &wheel, &label);
        set("Output", "encoding", u("UTF8"));
        QCOMPARE(answer, u("OK"));
        // The working-folder setting must not change the process's current directory.
        QCOMPARE(QDir::currentPath(), currentFolder);
        QVERIFY(OCRClass::LibraryLoaded());
        QVERIFY(ocr.TessOCR && ocr.pic);
        QCOMPARE(label.history, (QStringList { u("文字を認識中..."), QString() }));
        QCOMPARE(wheel.history, (QStringList { u("shown"), u("hidden") }));
        // On success the result file is opened once through the UI services.
        QCOMPARE(m_fake.opened, QStringList { outputPath() });

        const QByteArray bytes = ReadFile(outputPath());
        const QString text = decodeResult(bytes, shiftJis);
        QVERIFY2(!text.isEmpty(), bytes.constData());
        // The file is OCRText with one CRLF added at the end.
        QCOMPARE(text, ocr.OCRText + u("\r\n"));
        QVERIFY2(text.contains(kLatinWord), qPrintable(text));
        int found = 0;
        for (const QChar c : kJapanese)
            found += text.contains(c) ? 1 : 0;
        // At least three of the seven Japanese characters must be found, which leaves room for
        // recognition misses.
        QVERIFY2(found >= 3, qPrintable(text));
        QVERIFY(text.endsWith(u("\r\n")));
        // The two counts together show that every line end is CRLF, with no lone LF or CR.
        QCOMPARE(text.count(u("\n")), text.count(u("\r\n")));
        QCOMPARE(text.count(u("\r")), text.count(u("\r\n")));
    }

    void unreadablePicture_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pdf") << u("pdf");
        QTest::newRow("folder") << u("folder");
        QTest::newRow("missing") << u("missing");
    }
    void unreadablePicture()
    {
        QFETCH(QString, kind);
        QString path = m_dir.filePath(u("bad-") + kind);
        if (kind == u("pdf"))
            QVERIFY(WriteFile(path, "%PDF-1.4\n%%EOF\n"));
        else if (kind == u("folder"))
            QVERIFY(QDir().mkpath(path));
        QVERIFY(WriteFile(outputPath(), "old"));
        OCRClass ocr(m_app.get());
        // Null wheel and label are accepted. A PDF, a folder and a missing path all get the same
        // answer, and the old result is still removed.
        QCOMPARE(ocr.DoOCR(path, nullptr, nullptr), u("画像を開くことができません"));
        QVERIFY(!QFile::exists(outputPath()));
        QVERIFY(m_fake.opened.isEmpty());
    }

    void engineFailsToInitialise_data()
    {
        QTest::addColumn<QString>("attr");
        QTest::addColumn<QString>("value");
        QTest::newRow("wrong data folder") << u("tessdata") << m_dir.filePath(u("no-tessdata"));
        QTest::newRow("unknown language") << u("languages") << u("xyz");
        QTest::newRow("one language without data") << u("languages") << u("eng+xyz");
    }
    void engineFailsToInitialise()
    {
        QFETCH(QString, attr);
        QFETCH(QString, value);
        // Saved so the attribute can be restored before the answer is checked.
        const QString saved = XmlPrefClass::Attribute(node("Setup"), attr);
        XmlPrefClass::SetAttribute(node("Setup"), attr, value);
        OCRClass ocr(m_app.get());
        const QString answer = ocr.DoOCR(m_picture, nullptr, nullptr);
        XmlPrefClass::SetAttribute(node("Setup"), attr, saved);
        QCOMPARE(answer, u("failed to initialize"));
        // The library stays loaded even though the engine could not start.
        QVERIFY(OCRClass::LibraryLoaded());
        // a recognition on its own after that does not use the failed engine
        QCOMPARE(ocr.Analyze(m_picture), u("failed to initialize"));
    }

    void outputFolderMissingIsCreated()
    {
        // DoOCR must recreate the removed folder before writing the result.
        QVERIFY(QDir(OCRClass::OutputFolder()).removeRecursively());
        OCRClass ocr(m_app.get());
        QCOMPARE(ocr.DoOCR(m_picture, nullptr, nullptr), u("OK"));
        QVERIFY(QFile::exists(outputPath()));
    }

    // The temp folder cannot be made (a file stands in its place): the
    // result cannot be written, and the run says so.
    void unwritableOutputFolder()
    {
        const QString folder = OCRClass::OutputFolder();
        QVERIFY(QDir(folder).removeRecursively());
        // chopped(1) drops the trailing '/', so a plain file takes the folder's name.
        QVERIFY(WriteFile(folder.chopped(1), "not a folder"));
        OCRClass ocr(m_app.get());
        Recorder label;
        const QString answer = ocr.DoOCR(m_picture, nullptr, &label);
        // Removed before the checks so later tests can create the folder again.
        QFile::remove(folder.chopped(1));
        QCOMPARE(answer, u("OCR output file access error"));
        // The label is cleared even when the result cannot be written.
        QCOMPARE(label.text(), QString());
        QVERIFY(m_fake.opened.isEmpty());
    }
};

// Unlike the store test, this one needs a GUI application, because it renders text with fonts to
// paint the picture.
QTEST_MAIN(TestOcr)
#include "tst_ocr.moc"
