// The LV2 bundle in a real host: jalv loads it by its URI on a JACK server with
// the dummy backend, and a JACK client of this test plays a signal through it
// and records what comes back.
#include "ProcessorTestSupport.h"

#include "tests/support/Signal.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

// Two child processes, a JACK server and then jalv, are started in that order, and each step polls
// with waitFor until the one before is ready. The test's client then connects a Probe in a loop
// through jalv, arms it and waits for its frame counter to fill. From then on the callback thread
// owns the recording, and the test reads it only after the client is closed. The closing checks
// are on level, stereo difference and tail.
constexpr const char* pluginUri = "https://orlo.studio/plugins/tessel";
constexpr int rate = 48000;
constexpr int soundFrames = rate * 3 / 2; // 1.5 s of signal, then silence
constexpr int captureFrames = rate * 3;

// A child process started by this test, stopped by its id when the test ends.
class Child
{
public:
    // If pipe or fork fails, pid stays or becomes -1, which the test asserts against and the
    // destructor skips. The arguments are taken by value because execvp wants writable char
    // pointers, and data() on these copies supplies them.
    Child(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& env,
          const std::string& logFile)
    {
        int fds[2] = { -1, -1 };
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            dup2(fds[0], STDIN_FILENO); // an open, silent stdin for a console host
            // The parent keeps the only end this object writes to, so the child must drop its own
            // copy or it would hold its stdin open itself.
            close(fds[1]);
            const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0)
            {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached only when execvp fails. _exit ends the copy at once, without running the
            // test program's exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        close(fds[0]);
        stdinWrite = fds[1];
    }

    ~Child()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            int status = 0;
            // Up to 50 polls of 100 ms give the child about 5 s to act on SIGTERM. waitpid returns
            // 0 only while it still runs; once it has been reaped the call gives -1, so the
            // SIGKILL below is left out.
            for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waitpid(pid, &status, WNOHANG) == 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (stdinWrite >= 0)
            close(stdinWrite);
    }

    bool running() const
    {
        // WNOHANG makes this a poll. The first call after the child exits also reaps it, and later
        // calls get -1, so the answer stays false.
        int status = 0;
        return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
    }

    pid_t pid = -1;

private:
    int stdinWrite = -1;
};

// The test's own JACK client: plays the signal to jalv and records jalv's output.
struct Probe
{
    jack_port_t* outL = nullptr;
    jack_port_t* outR = nullptr;
    jack_port_t* inL = nullptr;
    jack_port_t* inR = nullptr;
    std::vector<float> signal = ortl::test::sine(220.0f, static_cast<float>(rate), soundFrames, 0.3f);
    std::vector<float> recordedL = std::vector<float>(captureFrames, 0.0f);
    std::vector<float> recordedR = std::vector<float>(captureFrames, 0.0f);
    std::atomic<bool> armed { false };
    std::atomic<int> frames { 0 };

    // Runs on JACK's thread, hence the atomics shared with the test. One index serves playback and
    // recording, so recorded sample i arrived in the frame that sent signal sample i, and any
    // delay in the loop shows up as an offset.
    static int process(jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<Probe*>(arg);
        auto* ol = static_cast<float*>(jack_port_get_buffer(self.outL, n));
        auto* orr = static_cast<float*>(jack_port_get_buffer(self.outR, n));
        const auto* il = static_cast<const float*>(jack_port_get_buffer(self.inL, n));
        const auto* ir = static_cast<const float*>(jack_port_get_buffer(self.inR, n));
        int at = self.frames.load();
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            // Until armed, and again once the capture is full, the output is silence and nothing
            // is stored, so the index never passes the end of the vectors.
            const bool live = self.armed.load() && at < captureFrames;
            const float s = live && at < soundFrames ? self.signal[static_cast<size_t>(at)] : 0.0f;
            ol[i] = s;
            orr[i] = s;
            if (live)
            {
                self.recordedL[static_cast<size_t>(at)] = il[i];
                self.recordedR[static_cast<size_t>(at)] = ir[i];
                ++at;
            }
        }
        self.frames.store(at);
        return 0;
    }
};

template <typename Condition>
bool waitFor(Condition condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline catches a condition that came true during the final sleep.
    return condition();
}

std::vector<std::string> portsOf(jack_client_t* client, const std::string& clientName, unsigned long flags)
{
    std::vector<std::string> names;
    // The pattern is a regular expression: the anchor and the colon keep "tessel-12" from matching
    // the ports of "tessel-123".
    const std::string pattern = "^" + clientName + ":";
    if (const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (const char** p = ports; *p != nullptr; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    // Sorted so that the test can pair ports by index, whatever order the server lists them in.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProcessorJalvTest, JalvLoadsTheBundleByItsUriAndProcessesAudio)
{
    // The process id in the server and client names keeps parallel runs, and a JACK server already
    // in use, apart from this one.
    const std::string id = std::to_string(getpid());
    const std::string server = "ortl-test-" + id;
    const std::string host = "tessel-" + id;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const std::string lv2Path = juce::File(ORTL_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString();

    // Declared before jalv, so it is destroyed after it: the host stops while its server still
    // runs.
    Child jackd({ "jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", std::to_string(rate), "-p", "256" }, {},
                cwd.getChildFile("jalv-test-jackd.log").getFullPathName().toStdString());
    ASSERT_GT(jackd.pid, 0);

    // Quiet while the server starts: every failed attempt would print its reasons.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_client_t* client = nullptr;
    ASSERT_TRUE(waitFor(
        [&]
        {
            jack_status_t status {};
            // JackNoStartServer makes a failed attempt return null instead of launching another
            // server, so the loop simply tries again.
            client = jack_client_open(("probe-" + id).c_str(),
                                      static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                      server.c_str());
            return client != nullptr;
        },
        15.0))
        << "the JACK server did not start";
    ASSERT_EQ(jack_get_sample_rate(client), static_cast<jack_nframes_t>(rate));

    // With -x jalv exits rather than take another client name, so portsOf can rely on the one
    // given. LV2_PATH points at the folder that holds the bundle.
    Child jalv({ "jalv", "-x", "-n", host, pluginUri },
               { { "LV2_PATH", lv2Path }, { "JACK_DEFAULT_SERVER", server }, { "JACK_NO_START_SERVER", "1" } },
               cwd.getChildFile("jalv-test-jalv.log").getFullPathName().toStdString());
    ASSERT_GT(jalv.pid, 0);
    // Flags of 0 match inputs and outputs alike, two of each. An early exit of jalv also ends the
    // wait, and the next assertion reports it.
    ASSERT_TRUE(waitFor([&] { return portsOf(client, host, 0).size() >= 4 || !jalv.running(); }, 30.0));
    ASSERT_TRUE(jalv.running()) << "jalv exited; see jalv-test-jalv.log";
    const auto jalvIns = portsOf(client, host, JackPortIsInput);
    const auto jalvOuts = portsOf(client, host, JackPortIsOutput);
    ASSERT_EQ(jalvIns.size(), 2u);
    ASSERT_EQ(jalvOuts.size(), 2u);

    Probe probe;
    probe.outL = jack_port_register(client, "out_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.outR = jack_port_register(client, "out_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.inL = jack_port_register(client, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.inR = jack_port_register(client, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // The ports and the callback are in place before activation, because process uses all four
    // ports from its first call.
    ASSERT_EQ(jack_set_process_callback(client, Probe::process, &probe), 0);
    ASSERT_EQ(jack_activate(client), 0);
    EXPECT_EQ(jack_connect(client, jack_port_name(probe.outL), jalvIns[0].c_str()), 0);
    EXPECT_EQ(jack_connect(client, jack_port_name(probe.outR), jalvIns[1].c_str()), 0);
    EXPECT_EQ(jack_connect(client, jalvOuts[0].c_str(), jack_port_name(probe.inL)), 0);
    EXPECT_EQ(jack_connect(client, jalvOuts[1].c_str(), jack_port_name(probe.inR)), 0);

    // Armed only after the connections are made, so the start of the signal is not lost.
    probe.armed.store(true);
    const bool captured = waitFor([&] { return probe.frames.load() >= captureFrames; }, 30.0);
    // Stops the callback before the plain vectors are read here and before probe goes out of
    // scope.
    jack_deactivate(client);
    jack_client_close(client);
    ASSERT_TRUE(captured) << probe.frames.load() << " frames";
    EXPECT_TRUE(jalv.running());

    using namespace ortl::test;
    EXPECT_TRUE(allFinite(probe.recordedL));
    EXPECT_TRUE(allFinite(probe.recordedR));
    // The processed sound comes back, differs left and right although both inputs are the same,
    // and the reverb rings on after the input has stopped: jalv really ran the plug-in.
    EXPECT_GT(rms(probe.recordedL, rate / 2, soundFrames), 0.02);
    double sideDifference = 0.0;
    // Skips the first 0.5 s and compares frames 24000 to 71999, while the signal is still playing.
    for (int i = rate / 2; i < soundFrames; ++i)
        sideDifference =
            std::max(sideDifference, static_cast<double>(std::fabs(probe.recordedL[static_cast<size_t>(i)] -
                                                                   probe.recordedR[static_cast<size_t>(i)])));
    EXPECT_GT(sideDifference, 1e-3);
    // The window opens 0.1 s after the input ends and closes 1 s after it, frames 76800 to 120000,
    // so the end of the signal itself, slightly delayed, is not taken for the tail.
    EXPECT_GT(rms(probe.recordedL, soundFrames + rate / 10, soundFrames + rate), 1e-4);
}

} // namespace
