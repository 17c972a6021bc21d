// The real desktop application on an X display (the test command's virtual one,
// or a private Xvfb when there is none) with a JACK server on its dummy backend:
// the window "Orlo-Tessel" appears, the app plays through JACK, it quits cleanly
// by its close request or SIGTERM, and the settings file then holds the processor
// state, which the next start restores.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

const juce::String appTitle = "Orlo-Tessel";

// A child process started with extra environment variables, its output in a log file.
class Child
{
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const juce::File& log, int passFd = -1)
    {
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            if (env.count(entry.substr(0, entry.find('='))) == 0)
                envText.push_back(entry);
        }
        for (const auto& [name, value] : env)
            envText.push_back(name + "=" + value);

        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envText)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (passFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, passFd, 3);
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            pid = -1;
        return pid > 0;
    }

    bool running()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
        {
            exitStatus = status;
            pid = -1;
            return false;
        }
        return r == 0;
    }

    // Waits at most timeout for the process to end by itself.
    bool waitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (running())
        {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void signal(int sig)
    {
        if (pid > 0)
            ::kill(pid, sig);
    }

    // Asks politely, then insists; never leaves the process behind.
    void stop()
    {
        if (!running())
            return;
        signal(SIGTERM);
        if (!waitForExit(std::chrono::seconds(5)))
        {
            signal(SIGKILL);
            waitForExit(std::chrono::seconds(5));
        }
    }

    pid_t id() const { return pid; }
    bool exitedCleanly() const { return WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0; }

private:
    pid_t pid = -1;
    int exitStatus = -1;
};

// Output of a short shell command, with its exit status.
std::pair<int, std::string> run(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return { -1, out };
    char chunk[512];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    const int status = pclose(p);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, out };
}

template <typename Condition>
bool waitFor(std::chrono::milliseconds timeout, Condition condition)
{
    const auto end = Clock::now() + timeout;
    while (!condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Stands in for a window manager: holds the atoms of the window-closing protocol
// (a bare X server has none until a client creates them, and JUCE only looks
// them up) and sends the close request a window manager sends for its close button.
class CloseRequests
{
public:
    bool open(const std::string& display)
    {
        x = XOpenDisplay(display.c_str());
        if (x == nullptr)
            return false;
        protocols = XInternAtom(x, "WM_PROTOCOLS", False);
        deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
        XInternAtom(x, "WM_TAKE_FOCUS", False);
        XSync(x, False);
        return true;
    }

    ~CloseRequests() { close(); }

    void close()
    {
        if (x != nullptr)
            XCloseDisplay(x);
        x = nullptr;
    }

    bool send(unsigned long window)
    {
        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)deleteWindow;
        ev.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(x, window, False, NoEventMask, &ev);
        XSync(x, False);
        return sent != 0;
    }

private:
    Display* x = nullptr;
    Atom protocols = 0, deleteWindow = 0;
};

class StandaloneSmokeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("tessel-app-test-" + juce::String(getpid()) + "-", "", false);
        ASSERT_TRUE(root.createDirectory());
        home = root.getChildFile("home");
        ASSERT_TRUE(home.createDirectory());
        settingsFile = home.getChildFile(".Orlo-Tessel").getChildFile("Orlo-Tessel.settings");
        // Short: the server's socket path has a length limit.
        static int serverCount = 0;
        jackName = "tessel-" + std::to_string(getpid()) + "-" + std::to_string(++serverCount);

        if (const char* d = std::getenv("DISPLAY"); d != nullptr && *d != 0 && !ownDisplay)
            display = d;
        else
            ASSERT_TRUE(startPrivateDisplay()) << "Xvfb could not be started";
        ASSERT_TRUE(closeRequests.open(display)) << "cannot open display " << display;

        // Never let a JACK client start a server of its own with the machine's settings.
        jackEnv = { { "JACK_DEFAULT_SERVER", jackName }, { "JACK_NO_START_SERVER", "1" } };
        ASSERT_TRUE(jackd.start({ "jackd", "-n", jackName, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256" },
                                jackEnv, root.getChildFile("jackd.log")));
        ASSERT_TRUE(waitFor(std::chrono::seconds(15),
                            [&] { return jackPorts().find("system:playback_1") != std::string::npos; }))
            << "jackd did not come up: " << root.getChildFile("jackd.log").loadFileAsString();
    }

    void TearDown() override
    {
        app.stop();
        jackd.stop();
        closeRequests.close();
        xvfb.stop();
        root.deleteRecursively();
    }

    bool startPrivateDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const bool started =
            xvfb.start({ "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp" }, {},
                       root.getChildFile("xvfb.log"), fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        while (started && poll(&p, 1, 10000) > 0)
        {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        display = ":" + number;
        return started && !number.empty();
    }

    std::string jackPorts()
    {
        return run("JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + jackName + " jack_lsp").second;
    }

    void startApp()
    {
        auto env = jackEnv;
        env["HOME"] = home.getFullPathName().toStdString();
        env["DISPLAY"] = display;
        ASSERT_TRUE(app.start({ TESSEL_APP }, env, root.getChildFile("app.log")));
    }

    // The application's main window, found by its process and its exact title.
    unsigned long waitForWindow()
    {
        unsigned long window = 0;
        waitFor(std::chrono::seconds(60),
                [&]
                {
                    if (!app.running())
                        return true;
                    const auto [status, out] =
                        run("DISPLAY=" + display + " xdotool search --all --onlyvisible --pid " +
                            std::to_string(app.id()) + " --name '^" + appTitle.toStdString() + "$'");
                    window = status == 0 ? std::strtoul(out.c_str(), nullptr, 10) : 0;
                    return window != 0;
                });
        return window;
    }

    juce::String appLog() { return root.getChildFile("app.log").loadFileAsString(); }

    void writePreviousSession();

    std::unique_ptr<juce::PropertiesFile> readSettings()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Orlo-Tessel";
        options.filenameSuffix = ".settings";
        return std::make_unique<juce::PropertiesFile>(settingsFile, options);
    }

    // The processor state held under "filterState"; empty when there is none.
    juce::MemoryBlock savedState()
    {
        juce::MemoryBlock block;
        if (!block.fromBase64Encoding(readSettings()->getValue("filterState")))
            return {};
        auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int)block.getSize());
        if (xml == nullptr || !xml->hasTagName("OrloTessel"))
            return {};
        return block;
    }

    bool ownDisplay = false; // a private Xvfb even when there is a display
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::File root, home, settingsFile;
    std::string display, jackName;
    std::map<std::string, std::string> jackEnv;
    Child xvfb, jackd, app;
    CloseRequests closeRequests;
};

float rawValue(TesselProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue(id)->load();
}

TEST_F(StandaloneSmokeTest, FirstStartShowsTheWindowAndSavesTheStateWhenClosed)
{
    startApp();
    const auto window = waitForWindow();
    ASSERT_NE(window, 0u) << "no window titled " << appTitle << "; app log:\n" << appLog();

    // The window shows something: a screenshot with many colours, not a blank
    // area, once the first paint has arrived.
    const auto shot = root.getChildFile("window.png");
    size_t colourCount = 0;
    juce::Image image;
    waitFor(std::chrono::seconds(20),
            [&]
            {
                if (run("DISPLAY=" + display + " import -window " + std::to_string(window) + " '" +
                        shot.getFullPathName().toStdString() + "'")
                        .first != 0)
                    return false;
                image = juce::ImageFileFormat::loadFrom(shot);
                std::set<juce::uint32> colours;
                for (int y = 0; y < image.getHeight(); y += 3)
                    for (int x = 0; x < image.getWidth(); x += 3)
                        colours.insert(image.getPixelAt(x, y).getARGB());
                colourCount = colours.size();
                return colourCount > 20;
            });
    ASSERT_TRUE(image.isValid()) << "no screenshot of the window";
    EXPECT_GE(image.getWidth(), 300);
    EXPECT_GE(image.getHeight(), 300);
    EXPECT_GT(colourCount, 20u) << "the window stays blank";

    ASSERT_TRUE(closeRequests.send(window));
    ASSERT_TRUE(app.waitForExit(std::chrono::seconds(20))) << "the app did not quit on its close request";
    EXPECT_TRUE(app.exitedCleanly()) << appLog();

    ASSERT_TRUE(settingsFile.existsAsFile()) << settingsFile.getFullPathName();
    const auto settings = readSettings();
    for (const char* key : { "filterState", "audioSetup", "shouldMuteInput", "windowX", "windowY" })
        EXPECT_TRUE(settings->containsKey(key)) << key;

    const auto block = savedState();
    ASSERT_GT(block.getSize(), 0u) << settingsFile.loadFileAsString();
    TesselProcessor restored;
    restored.setStateInformation(block.getData(), (int)block.getSize());
    EXPECT_EQ(rawValue(restored, "di_fx"), 2.0f); // a fresh start saves the defaults: Space
    EXPECT_EQ(rawValue(restored, "tx_on"), 0.0f);
}

// The settings a previous session left: JACK as the audio device and a
// processor state with changed parameters.
void StandaloneSmokeTest::writePreviousSession()
{
    TesselProcessor changed;
    const std::pair<const char*, float> edits[] = {
        { "di_fx", 1.0f }, { "tx_on", 1.0f }, { "mix", 0.42f }, { "output", -6.0f }
    };
    for (const auto& [id, value] : edits)
    {
        auto* p = changed.apvts.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    juce::MemoryBlock block;
    changed.getStateInformation(block);

    // A recorded MOVEMENT Rate gesture, written as by hand: the app writes it
    // back with three decimals only when it has restored the state and saved it anew.
    auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int)block.getSize());
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("gesture2", "5 100 0.1 0.2 0.3 0.4 0.5");
    juce::AudioProcessor::copyXmlToBinary(*xml, block);

    auto settings = readSettings();
    settings->setValue("filterState", block.toBase64Encoding());
    juce::XmlElement setup("DEVICESETUP");
    setup.setAttribute("deviceType", "JACK");
    setup.setAttribute("audioOutputDeviceName", "system");
    setup.setAttribute("audioInputDeviceName", "system");
    setup.setAttribute("audioDeviceRate", 48000.0);
    setup.setAttribute("audioDeviceBufferSize", 256);
    settings->setValue("audioSetup", &setup);
    ASSERT_TRUE(settings->save());
}

// A state block the app has saved, after restoring the previous session.
void expectPreviousSessionSavedAgain(const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int)block.getSize());
    ASSERT_NE(xml, nullptr);
    const auto gesture = xml->getStringAttribute("gesture2");
    EXPECT_TRUE(gesture.startsWith("5 ") && gesture.endsWith(" 0.100 0.200 0.300 0.400 0.500"))
        << "the gesture as the app writes it, not as it was written by hand: " << gesture;

    TesselProcessor restored;
    restored.setStateInformation(block.getData(), (int)block.getSize());
    EXPECT_EQ(rawValue(restored, "di_fx"), 1.0f);
    EXPECT_EQ(rawValue(restored, "tx_on"), 1.0f);
    EXPECT_NEAR(rawValue(restored, "mix"), 0.42f, 1e-6f);
    EXPECT_NEAR(rawValue(restored, "output"), -6.0f, 1e-6f);
    EXPECT_EQ(restored.lanes[2].length.load(), 5);
    EXPECT_EQ(restored.lanes[2].state.load(), (int)ortl::LaneState::playing);
}

// The ways to end the app from outside its window: each is a quit request that
// saves the state first.
struct QuitSignal
{
    const char* name;
    int number;
};

void PrintTo(const QuitSignal& q, std::ostream* os)
{
    *os << q.name;
}

class StandaloneRestartTest : public StandaloneSmokeTest, public ::testing::WithParamInterface<QuitSignal>
{
};

TEST_P(StandaloneRestartTest, NextStartRestoresTheSavedStateAndPlaysThroughJack)
{
    writePreviousSession();
    startApp();
    ASSERT_NE(waitForWindow(), 0u) << appLog();

    const juce::String client = appTitle + ":out_1";
    EXPECT_TRUE(
        waitFor(std::chrono::seconds(10), [&] { return jackPorts().find(client.toStdString()) != std::string::npos; }))
        << "no JACK port " << client << " in:\n"
        << jackPorts();

    app.signal(GetParam().number);
    ASSERT_TRUE(app.waitForExit(std::chrono::seconds(20))) << "the app did not quit on " << GetParam().name;
    EXPECT_TRUE(app.exitedCleanly()) << appLog();

    // Had the start not restored the state, the app would have saved the
    // defaults; had it not saved on quitting, the hand-written gesture would remain.
    const auto block = savedState();
    ASSERT_GT(block.getSize(), 0u) << settingsFile.loadFileAsString();
    expectPreviousSessionSavedAgain(block);
    EXPECT_TRUE(readSettings()->getXmlValue("audioSetup") != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, StandaloneRestartTest,
                         ::testing::Values(QuitSignal { "SIGTERM", SIGTERM }, QuitSignal { "SIGINT", SIGINT },
                                           QuitSignal { "SIGHUP", SIGHUP }),
                         [](const auto& info) { return std::string(info.param.name); });

// Drives the pointer and the keyboard: on a display of its own, where no other
// test's window can be on top of its window.
class StandaloneMenuTest : public StandaloneSmokeTest
{
protected:
    StandaloneMenuTest() { ownDisplay = true; }
};

TEST_F(StandaloneMenuTest, SaveCurrentStateWritesAFileTheRendererReads)
{
    writePreviousSession();
    startApp();
    const auto window = waitForWindow();
    ASSERT_NE(window, 0u) << appLog();
    const auto x = "DISPLAY=" + display + " xdotool ";

    // Options, then the menu's "Save current state..." by keyboard, the pointer
    // out of the way.
    const auto windowsOfApp = "search --all --onlyvisible --pid " + std::to_string(app.id()) + " --name ";
    ASSERT_EQ(run(x + "mousemove --window " + std::to_string(window) + " 38 15 click 1").first, 0);
    ASSERT_TRUE(waitFor(
        std::chrono::seconds(10), [&]
        { return juce::StringArray::fromLines(juce::String(run(x + windowsOfApp + "''").second).trim()).size() > 1; }))
        << "the Options menu did not open";
    run(x + "mousemove 5 5 key Down Return");

    unsigned long dialog = 0;
    waitFor(std::chrono::seconds(10),
            [&]
            {
                const auto [status, out] = run(x + windowsOfApp + "'^Save current state$'");
                dialog = status == 0 ? std::strtoul(out.c_str(), nullptr, 10) : 0;
                return dialog != 0;
            });
    ASSERT_NE(dialog, 0u) << "no file chooser titled \"Save current state\"";

    // The file name box sits above the dialog's bottom row of buttons; the
    // first Return takes the typed path, the second saves.
    const auto geometry =
        juce::StringArray::fromLines(run(x + "getwindowgeometry --shell " + std::to_string(dialog)).second);
    int w = 0, h = 0;
    for (const auto& line : geometry)
    {
        if (line.startsWith("WIDTH="))
            w = line.fromFirstOccurrenceOf("=", false, false).getIntValue();
        if (line.startsWith("HEIGHT="))
            h = line.fromFirstOccurrenceOf("=", false, false).getIntValue();
    }
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 200);
    const auto stateFile = home.getChildFile("session.tessel");
    // JUCE lays the name box out 62 pixels above the dialog's bottom edge; the click gives the
    // dialog the keyboard focus, which is waited for before typing.
    run(x + "mousemove --window " + std::to_string(dialog) + " " + std::to_string(w / 2) + " " +
        std::to_string(h - 62) + " click 1");
    ASSERT_TRUE(waitFor(std::chrono::seconds(10),
                        [&] { return std::strtoul(run(x + "getwindowfocus").second.c_str(), nullptr, 10) == dialog; }))
        << "the file chooser did not take the keyboard focus";
    run(x + "key ctrl+a type --delay 5 '" + stateFile.getFullPathName().toStdString() + "'");
    // The first Return takes the typed path, the next one saves: press Return until the file is
    // there, waiting for it after each press.
    bool written = false;
    for (int press = 0; press < 4 && !written; ++press)
    {
        run(x + "key Return");
        written = waitFor(std::chrono::seconds(press == 0 ? 1 : 5), [&] { return stateFile.existsAsFile(); });
    }
    ASSERT_TRUE(written) << "no state file written at " << stateFile.getFullPathName();

    ASSERT_TRUE(closeRequests.send(window));
    ASSERT_TRUE(app.waitForExit(std::chrono::seconds(20)));
    EXPECT_EQ(readSettings()->getValue("lastStateFile"), stateFile.getFullPathName());

    // The file is the processor's state block: the renderer takes it.
    juce::ChildProcess renderer;
    ASSERT_TRUE(
        renderer.start(juce::StringArray { TESSEL_RENDER, "--list-params", "--state", stateFile.getFullPathName() }));
    const auto listing = renderer.readAllProcessOutput();
    EXPECT_EQ(renderer.getExitCode(), 0u) << listing;
    EXPECT_TRUE(listing.contains("\ndi_fx ")) << listing;
    for (const auto& line : juce::StringArray::fromLines(listing))
    {
        if (!line.startsWith("di_fx "))
            continue;
        EXPECT_TRUE(line.matchesWildcard("di_fx*Space*Reels*", false)) << line;
    }

    juce::MemoryBlock block;
    ASSERT_TRUE(stateFile.loadFileAsData(block));
    expectPreviousSessionSavedAgain(block);
}
} // namespace

namespace
{
// The window's picture, or an invalid image.
juce::Image screenshot(const std::string& display, unsigned long window, const juce::File& file)
{
    if (run("DISPLAY=" + display + " import -window " + std::to_string(window) + " '" +
            file.getFullPathName().toStdString() + "'")
            .first != 0)
        return {};
    return juce::ImageFileFormat::loadFrom(file);
}

bool sameIn(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// The first start takes JACK, which runs here, and says so; the Options menu's tempo entry
// sets the tempo SYNC follows, which the read-out beside SYNC shows, which the settings
// file keeps under "tempo", and which the next start shows again.
TEST_F(StandaloneMenuTest, TempoEntrySetsTheSyncTempoAndSurvivesARestart)
{
    startApp();
    auto window = waitForWindow();
    ASSERT_NE(window, 0u) << appLog();
    const auto x = "DISPLAY=" + display + " xdotool ";
    const auto windowsOfApp = "search --all --onlyvisible --pid " + std::to_string(app.id()) + " --name ";

    const juce::String client = appTitle + ":out_1";
    EXPECT_TRUE(
        waitFor(std::chrono::seconds(10), [&] { return jackPorts().find(client.toStdString()) != std::string::npos; }))
        << "the first start did not open JACK:\n"
        << appLog();
    EXPECT_TRUE(appLog().contains("Orlo-Tessel: audio through JACK \"")) << appLog();

    // Two pictures in a row are the same once the first paint is done.
    juce::Image before;
    ASSERT_TRUE(waitFor(std::chrono::seconds(20),
                        [&]
                        {
                            const auto a = screenshot(display, window, root.getChildFile("a.png"));
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                            before = screenshot(display, window, root.getChildFile("b.png"));
                            return a.isValid() && before.isValid() && a.getBounds() == before.getBounds() &&
                                   sameIn(a, before, a.getBounds());
                        }))
        << "the window never stands still";

    // Options, then the sixth entry, "Tempo (120.0 BPM)...", by keyboard (after "Factory presets").
    ASSERT_EQ(run(x + "mousemove --window " + std::to_string(window) + " 38 15 click 1").first, 0);
    ASSERT_TRUE(waitFor(
        std::chrono::seconds(10), [&]
        { return juce::StringArray::fromLines(juce::String(run(x + windowsOfApp + "''").second).trim()).size() > 1; }))
        << "the Options menu did not open";
    run(x + "mousemove 5 5 key Down Down Down Down Down Return");
    unsigned long dialog = 0;
    waitFor(std::chrono::seconds(10),
            [&]
            {
                const auto [status, out] = run(x + windowsOfApp + "'^Tempo$'");
                dialog = status == 0 ? std::strtoul(out.c_str(), nullptr, 10) : 0;
                return dialog != 0;
            });
    ASSERT_NE(dialog, 0u) << "no dialog titled \"Tempo\"";
    run(x + "key --window " + std::to_string(dialog) + " ctrl+a type --delay 20 '90'");
    run(x + "key Return");
    ASSERT_TRUE(waitFor(std::chrono::seconds(10), [&] { return run(x + windowsOfApp + "'^Tempo$'").first != 0; }))
        << "the tempo dialog did not close";

    // The read-out right of the SYNC button (x 415 to 490 at the editor's size, 60 pixels
    // above the window's bottom) changes; the SYNC button itself does not.
    juce::Image after;
    const auto readout = [](const juce::Image& image)
    { return juce::Rectangle<int>(405, image.getHeight() - 100, 100, 50); };
    const auto button = [](const juce::Image& image)
    { return juce::Rectangle<int>(330, image.getHeight() - 90, 66, 30); };
    waitFor(std::chrono::seconds(10),
            [&]
            {
                after = screenshot(display, window, root.getChildFile("c.png"));
                return after.isValid() && after.getBounds() == before.getBounds() &&
                       !sameIn(before, after, readout(after));
            });
    ASSERT_TRUE(after.isValid() && after.getBounds() == before.getBounds());
    EXPECT_FALSE(sameIn(before, after, readout(after))) << "the tempo read-out did not change";
    EXPECT_TRUE(sameIn(before, after, button(after))) << "the SYNC button changed";

    ASSERT_TRUE(closeRequests.send(window));
    ASSERT_TRUE(app.waitForExit(std::chrono::seconds(20)));
    EXPECT_TRUE(app.exitedCleanly()) << appLog();
    EXPECT_EQ(readSettings()->getDoubleValue("tempo"), 90.0) << settingsFile.loadFileAsString();

    // The next start shows 90 BPM again, not 120.
    startApp();
    window = waitForWindow();
    ASSERT_NE(window, 0u) << appLog();
    juce::Image again;
    waitFor(std::chrono::seconds(20),
            [&]
            {
                again = screenshot(display, window, root.getChildFile("d.png"));
                return again.isValid() && again.getBounds() == after.getBounds() &&
                       sameIn(again, after, readout(after));
            });
    ASSERT_TRUE(again.isValid() && again.getBounds() == after.getBounds());
    EXPECT_TRUE(sameIn(again, after, readout(after))) << "the read-out after the restart is not the one of 90 BPM";
    EXPECT_FALSE(sameIn(again, before, readout(after)));
    ASSERT_TRUE(closeRequests.send(window));
    ASSERT_TRUE(app.waitForExit(std::chrono::seconds(20)));
}
} // namespace

namespace
{
// Options, "Factory presets", then the fifteenth entry, "Dotted Echo", by keyboard: the
// state the app saves on quitting is that program's.
TEST_F(StandaloneMenuTest, FactoryPresetsMenuLoadsAProgram)
{
    startApp();
    const auto window = waitForWindow();
    ASSERT_NE(window, 0u) << appLog();
    const auto x = "DISPLAY=" + display + " xdotool ";
    const auto windowsOfApp = "search --all --onlyvisible --pid " + std::to_string(app.id()) + " --name ";
    const auto windowCount = [&]
    { return juce::StringArray::fromLines(juce::String(run(x + windowsOfApp + "''").second).trim()).size(); };

    // The default program's picture, once the first paint is done.
    juce::Image before;
    ASSERT_TRUE(waitFor(std::chrono::seconds(20),
                        [&]
                        {
                            const auto a = screenshot(display, window, root.getChildFile("a.png"));
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                            before = screenshot(display, window, root.getChildFile("b.png"));
                            return a.isValid() && before.isValid() && a.getBounds() == before.getBounds() &&
                                   sameIn(a, before, a.getBounds());
                        }))
        << "the window never stands still";

    ASSERT_EQ(run(x + "mousemove --window " + std::to_string(window) + " 38 15 click 1").first, 0);
    ASSERT_TRUE(waitFor(std::chrono::seconds(10), [&] { return windowCount() > 1; }))
        << "the Options menu did not open";
    run(x + "mousemove 5 5 key Down Down Down Right");
    ASSERT_TRUE(waitFor(std::chrono::seconds(10), [&] { return windowCount() > 2; }))
        << "the Factory presets list did not open";
    std::string keys = " key";
    for (int i = 0; i < 14; ++i)
        keys += " Down";
    run(x + keys + " Return");

    TesselProcessor expected;
    expected.setCurrentProgram(14);
    ASSERT_EQ(expected.getProgramName(14), "Dotted Echo");
    // The menus have closed and the editor shows the program's knobs.
    ASSERT_TRUE(waitFor(std::chrono::seconds(10),
                        [&]
                        {
                            if (windowCount() != 1)
                                return false;
                            const auto now = screenshot(display, window, root.getChildFile("c.png"));
                            return now.isValid() && now.getBounds() == before.getBounds() &&
                                   !sameIn(now, before, now.getBounds());
                        }))
        << "the editor never showed the program";
    ASSERT_TRUE(closeRequests.send(window));
    ASSERT_TRUE(app.waitForExit(std::chrono::seconds(20)));
    const auto block = savedState();
    ASSERT_GT(block.getSize(), 0u) << settingsFile.loadFileAsString();
    TesselProcessor restored;
    restored.setStateInformation(block.getData(), (int)block.getSize());
    for (auto* p : expected.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(p)->getParameterID();
        EXPECT_EQ(rawValue(restored, id.toRawUTF8()), rawValue(expected, id.toRawUTF8())) << id;
    }
}
} // namespace
