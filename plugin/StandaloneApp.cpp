// The desktop application: the framework's standalone window around the
// processor and its editor, with the settings file ~/.Orlo-Tessel/Orlo-Tessel.settings
// (keys "filterState", "audioSetup", "shouldMuteInput", "windowX", "windowY",
// "lastStateFile", and "tempo": the SYNC tempo set in the Options menu, BPM).
// Audio through ALSA or JACK, chosen in "Audio/MIDI Settings..."; the first start
// takes JACK when a JACK server runs, and says on stderr which device it opened.
#include <juce_core/system/juce_TargetPlatform.h>

#if JucePlugin_Build_Standalone

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "PluginProcessor.h"
#include "Presets.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace
{
const char* const appName = "Orlo-Tessel";
const char* const appVersion = "1.0.0";
const char* const tempoKey = "tempo";

// The tempo the app gives SYNC, there being no host: BPM.
constexpr double minTempo = 20.0, maxTempo = 300.0, defaultTempo = 120.0;

// Set by SIGTERM and SIGHUP; the message thread polls it so that "kill PID" or
// closing the terminal the app runs in quits like the close button does, saving
// the state first.
std::atomic<bool> terminateRequested { false };

extern "C" void onTerminateSignal(int)
{
    terminateRequested.store(true);
}

// The framework's window with two more entries in its Options menu: the factory
// presets (the processor's programs) and the tempo for SYNC.
class TesselWindow final : public juce::StandaloneFilterWindow
{
public:
    TesselWindow(const juce::String& title, juce::Colour background, juce::PropertySet* settings)
        : juce::StandaloneFilterWindow(title, background, settings, false)
        , settings(*settings)
    {
        applyTempo();
    }

    // The tempo kept in the settings, 120 BPM when none is.
    double tempo() const { return juce::jlimit(minTempo, maxTempo, settings.getDoubleValue(tempoKey, defaultTempo)); }

    // Hands the kept tempo to the processor, as the tempo last known from a host
    // that there is not (a new processor after "Reset to default state" too).
    void applyTempo()
    {
        if (auto* processor = dynamic_cast<TesselProcessor*>(getAudioProcessor()))
            processor->hostBpm.store(tempo());
    }

    void setTempo(double bpm)
    {
        settings.setValue(tempoKey, juce::jlimit(minTempo, maxTempo, bpm));
        applyTempo();
    }

    // Says on stderr which audio device the app plays through, or that it has none.
    void reportDevice()
    {
        auto& devices = getDeviceManager();
        if (auto* device = devices.getCurrentAudioDevice())
            std::cerr << appName << ": audio through " << devices.getCurrentAudioDeviceType() << " \""
                      << device->getName() << "\" at " << device->getCurrentSampleRate() << " Hz, "
                      << device->getCurrentBufferSizeSamples() << " samples per block\n";
        else
            std::cerr << appName << ": no audio device could be opened; choose one in Options, "
                      << "\"Audio/MIDI Settings...\"\n";
    }

    // On the first start (no device chosen before) a running JACK server is taken over ALSA.
    void preferJackOnFirstStart(bool firstStart)
    {
        auto& devices = getDeviceManager();
        if (!firstStart || devices.getCurrentAudioDeviceType() == "JACK")
            return;
        for (auto* type : devices.getAvailableDeviceTypes())
        {
            if (type->getTypeName() != "JACK")
                continue;
            type->scanForDevices();
            if (!type->getDeviceNames().isEmpty())
                devices.setCurrentAudioDeviceType("JACK", true);
        }
    }

private:
    enum MenuItem
    {
        audioSettings = 1, // the framework's four, as it numbers them
        saveState = 2,
        loadState = 3,
        resetState = 4,
        setTempoItem = 10,
        firstPreset = 100, // + the preset's index
    };

    void buttonClicked(juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem(audioSettings, "Audio/MIDI Settings...");
        m.addSeparator();
        m.addItem(saveState, "Save current state...");
        m.addItem(loadState, "Load a saved state...");
        juce::PopupMenu presets;
        auto* processor = getAudioProcessor();
        for (int i = 0; i < TesselPresets::count(); ++i)
            presets.addItem(firstPreset + i, TesselPresets::name(i), true,
                            processor != nullptr && processor->getCurrentProgram() == i);
        m.addSubMenu("Factory presets", presets);
        m.addSeparator();
        m.addItem(resetState, "Reset to default state");
        m.addSeparator();
        m.addItem(setTempoItem, "Tempo (" + juce::String(tempo(), 1) + " BPM)...");
        m.showMenuAsync(juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<TesselWindow>(this)](int result)
                        {
                            if (safe != nullptr && result != 0)
                                safe->menuChosen(result);
                        });
    }

    void menuChosen(int result)
    {
        if (result == setTempoItem)
            askForTempo();
        else if (result >= firstPreset)
        {
            if (auto* processor = getAudioProcessor())
                processor->setCurrentProgram(result - firstPreset);
        }
        else
            handleMenuResult(result);
        if (result == resetState)
            applyTempo();
    }

    void askForTempo()
    {
        auto dialog =
            std::make_shared<juce::AlertWindow>("Tempo", "The tempo for SYNC when no host gives one: 20 to 300 BPM.",
                                                juce::MessageBoxIconType::NoIcon, this);
        dialog->addTextEditor("bpm", juce::String(tempo(), 1), "BPM");
        dialog->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
        dialog->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
        dialog->enterModalState(true,
                                juce::ModalCallbackFunction::create(
                                    [safe = juce::Component::SafePointer<TesselWindow>(this), dialog](int button)
                                    {
                                        if (safe == nullptr || button != 1)
                                            return;
                                        const auto text = dialog->getTextEditorContents("bpm").trim();
                                        const double bpm = text.getDoubleValue();
                                        if (text.containsOnly("0123456789.") && bpm >= minTempo && bpm <= maxTempo)
                                            safe->setTempo(bpm);
                                        else
                                            juce::AlertWindow::showMessageBoxAsync(
                                                juce::MessageBoxIconType::WarningIcon, "Tempo",
                                                "\"" + text + "\" is not a tempo from 20 to 300 BPM.");
                                    }),
                                false);
        if (auto* editor = dialog->getTextEditor("bpm"))
        {
            editor->setInputRestrictions(6, "0123456789.");
            editor->selectAll();
            editor->grabKeyboardFocus();
        }
    }

    juce::PropertySet& settings;
};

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
        auto* settings = appProperties.getUserSettings();
        const bool firstStart = !settings->containsKey("audioSetup");
        mainWindow = std::make_unique<TesselWindow>(getApplicationName(), background, settings);
        mainWindow->preferJackOnFirstStart(firstStart);
        mainWindow->reportDevice();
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
    std::unique_ptr<TesselWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TesselApplication();
}

#endif
