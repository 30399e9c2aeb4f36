#include "core/AppState.h"

#include "core/UiServices.h"
#include "core/XmlPrefClass.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Answers every modal question with its cancel choice and shows nothing;
// used before the GUI installs the real services and in non-GUI tools.
class SilentUiServices final : public UiServices {
public:
    void MessageBox(const QString&) override { }
    QString ThreeButtonDialog(
        const QString&, const QString&, const QString&, const QString& cancelCaption, const QString&, bool) override
    {
        return cancelCaption;
    }
    QString SelectFolder(const QString&, const QString&) override { return {}; }
    QString OpenFile(const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFile(const QString&, const QString&, const QString&) override { return {}; }
    bool OpenInDefaultApp(const QString&) override { return false; }
    void Beep() override { }
    int ScreenHeight() override { return 768; }
};

} // namespace

AppState::AppState()
    : m_silentUi(std::make_unique<SilentUiServices>())
{
    m_ui = m_silentUi.get();
}

AppState::~AppState() = default;

UiServices* AppState::Ui() const { return m_ui; }

void AppState::SetUi(UiServices* ui) { m_ui = ui ? ui : m_silentUi.get(); }

QString AppState::TempFolder() const
{
    if (!m_tempDir) {
        m_tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrovan-XXXXXX"));
        if (m_tempDir->isValid()) {
            QFile::setPermissions(
                m_tempDir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    return m_tempDir->isValid() ? m_tempDir->path() + QLatin1Char('/') : QString();
}
