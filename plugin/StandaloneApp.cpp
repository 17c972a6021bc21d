// The desktop application: the framework's standalone window around the
// processor and its editor, with the settings file ~/.Orlo-Tessel/Orlo-Tessel.settings
// (keys "filterState", "audioSetup", "shouldMuteInput", "windowX", "windowY",
// "lastStateFile"). Audio through ALSA or JACK, chosen in "Audio/MIDI Settings...".
#include <juce_core/system/juce_TargetPlatform.h>

#if JucePlugin_Build_Standalone

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>

namespace
{
const char* const appName = "Orlo-Tessel";
const char* const appVersion = "1.0.0";

// Set by SIGTERM and SIGHUP; the message thread polls it so that "kill PID" or
// closing the terminal the app runs in quits like the close button does, saving
// the state first.
std::atomic<bool> terminateRequested { false };

extern "C" void onTerminateSignal(int)
{
    terminateRequested.store(true);
}

class TesselApplication final : public juce::JUCEApplication, private juce::Timer
{
public:
    TesselApplication()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = appName;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "";
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return appName; }
    const juce::String getApplicationVersion() override { return appVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(getApplicationName(), background,
                                                                    appProperties.getUserSettings(), false);
        mainWindow->setVisible(true);

        std::signal(SIGTERM, onTerminateSignal);
        std::signal(SIGHUP, onTerminateSignal);
        startTimer(200);
    }

    // Every way out (close button, quit request, Ctrl+C in the terminal, SIGTERM,
    // SIGHUP) ends here: the state is stored before the window and the processor go.
    void shutdown() override
    {
        stopTimer();
        saveState();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        saveState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // Let the dialogs close first, then ask again.
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        }
        else
        {
            quit();
        }
    }

private:
    void saveState()
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
    }

    void timerCallback() override
    {
        if (terminateRequested.exchange(false))
            systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TesselApplication();
}

#endif
