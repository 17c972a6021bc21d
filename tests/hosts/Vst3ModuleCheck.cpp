// Loads the built VST3 module the way a Linux VST3 host does, through the plain VST3
// interfaces and without any framework: dlopen, ModuleEntry, GetPluginFactory, the factory's
// classes, then the audio component's buses, the bus arrangements it accepts, its tail, and a
// few blocks of audio through the main buses in mono and in stereo.
//
// The module binary's path comes from the command line.

#include "CallCounter.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace Steinberg;

// Written by main before the tests start and read in Vst3Module::SetUp, so it must hold the path
// before RUN_ALL_TESTS is called.
std::string modulePath;

// Reads up to the terminating zero and cuts each 16-bit unit to one char, so the result is right
// for ASCII text; other characters come out altered. Bus names and parameter titles go through
// here to be compared with plain strings.
std::string ascii(const Vst::TChar* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// The module, loaded once for all tests and unloaded at the end as a host does.
class Vst3Module : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // RTLD_NOW resolves the module's symbols at load, so a missing one fails here with
        // dlerror's text and not in the middle of a later test. RTLD_LOCAL keeps the module's
        // symbols from being used to resolve those of other libraries.
        handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(getFactory, nullptr);
        // ModuleEntry takes the dlopen handle and has to succeed before the factory is asked for.
        // A failed ASSERT leaves factory null, and GoogleTest then skips the tests but still runs
        // TearDown.
        ASSERT_TRUE(entry(handle));
        factory = getFactory();
        ASSERT_NE(factory, nullptr);
    }

    void TearDown() override
    {
        // The order matters: the factory's code lives in the module, so its reference goes first,
        // then ModuleExit runs, and dlclose comes last. The null checks serve a SetUp that stopped
        // half way.
        if (factory != nullptr)
            factory->release();
        if (handle == nullptr)
            return;
        const auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
        EXPECT_NE(exit, nullptr);
        if (exit != nullptr)
        {
            EXPECT_TRUE(exit());
        }
        dlclose(handle);
    }

    // Static, so the tests and helpers can reach the handle and the factory without the
    // environment object, which GoogleTest owns.
    static inline void* handle = nullptr;
    static inline IPluginFactory* factory = nullptr;
};

// The factory's class of the given category; -1 when there is none.
int32 classIndex(const char* category)
{
    // Takes the first class whose category matches exactly. A class whose info cannot be read is
    // passed over, and a factory with no classes gives -1.
    for (int32 i = 0; i < Vst3Module::factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (Vst3Module::factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, category) == 0)
            return i;
    }
    return -1;
}

TEST(Vst3Module, FactoryDescribesOneEffectByItsMaker)
{
    ASSERT_NE(Vst3Module::factory, nullptr);
    PFactoryInfo factoryInfo {};
    ASSERT_EQ(Vst3Module::factory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Orlo");

    // The index found here is used twice below, for getClassInfo and for getClassInfo2, as both
    // number the factory's classes in the same way.
    const int32 audio = classIndex(kVstAudioEffectClass);
    ASSERT_GE(audio, 0) << "no audio component class";
    EXPECT_GE(classIndex(kVstComponentControllerClass), 0) << "no edit controller class";
    PClassInfo info {};
    ASSERT_EQ(Vst3Module::factory->getClassInfo(audio, &info), kResultOk);
    EXPECT_STREQ(info.name, "Orlo-Tessel");

    // Version and sub-categories are in PClassInfo2, which needs the IPluginFactory2 interface. A
    // successful queryInterface hands over a reference of its own, and the release at the end of
    // the test gives it back.
    FUnknown* second = nullptr;
    ASSERT_EQ(Vst3Module::factory->queryInterface(IPluginFactory2_iid, reinterpret_cast<void**>(&second)), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*>(second);
    PClassInfo2 info2 {};
    ASSERT_EQ(factory2->getClassInfo2(audio, &info2), kResultOk);
    EXPECT_STREQ(info2.version, "1.0.0");
    // The sub-categories are one string that can join several names with '|', as in "Fx|Reverb",
    // so the test searches in it and does not compare the whole.
    const std::string sub = info2.subCategories;
    EXPECT_NE(sub.find("Fx"), std::string::npos) << sub;
    EXPECT_EQ(sub.find("Instrument"), std::string::npos) << sub;
    factory2->release();
}

// An audio component created from the factory and initialised, as a host holds it.
class Component
{
public:
    // A constructor cannot report failure through ASSERT, which needs a function returning void,
    // so each failing step just returns and leaves the later pointers null. Tests must check ok()
    // before they use the object.
    Component()
    {
        const int32 audio = classIndex(kVstAudioEffectClass);
        PClassInfo info {};
        if (audio < 0 || Vst3Module::factory->getClassInfo(audio, &info) != kResultOk)
            return;
        void* object = nullptr;
        // The class id from the factory's info selects the class, and the interface id selects
        // which of its interfaces the returned pointer stands for. The pointer comes with one
        // reference, which the destructor releases.
        if (Vst3Module::factory->createInstance(info.cid, Vst::IComponent_iid, &object) != kResultOk)
            return;
        component = static_cast<Vst::IComponent*>(object);
        if (component->initialize(nullptr) != kResultOk)
            return;
        // Set only after initialize succeeded, because the destructor must pair terminate with a
        // successful initialize and with nothing else.
        initialised = true;
        void* processorObject = nullptr;
        if (component->queryInterface(Vst::IAudioProcessor_iid, &processorObject) == kResultOk)
            processor = static_cast<Vst::IAudioProcessor*>(processorObject);
    }

    ~Component()
    {
        // The processor interface is a second reference to the plug-in and is given back first.
        // Then terminate undoes initialize while the component is still held, and the last release
        // lets it go.
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
        {
            if (initialised)
                component->terminate();
            component->release();
        }
    }

    // A copy would hold the same two pointers without references of its own, and both destructors
    // would release them.
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // The processor is asked for only after initialize succeeded, so a non-null processor also
    // means an initialised component.
    bool ok() const { return component != nullptr && processor != nullptr; }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    bool initialised = false;
};

TEST(Vst3Module, OneMainAudioBusEachWayNoEventBus)
{
    Component c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.component->getBusCount(Vst::kAudio, Vst::kInput), 1);
    ASSERT_EQ(c.component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ(c.component->getBusCount(Vst::kEvent, Vst::kInput), 0) << "the plug-in takes no MIDI";
    EXPECT_EQ(c.component->getBusCount(Vst::kEvent, Vst::kOutput), 0) << "the plug-in produces no MIDI";

    // One table drives the same checks for both directions. The channel count from the component
    // and the speaker arrangement from the processor are two separate answers, and they have to
    // agree: 2 channels and kStereo.
    const struct
    {
        Vst::BusDirection direction;
        const char* name;
    } buses[] = { { Vst::kInput, "Input" }, { Vst::kOutput, "Output" } };
    for (const auto& bus : buses)
    {
        Vst::BusInfo info {};
        ASSERT_EQ(c.component->getBusInfo(Vst::kAudio, bus.direction, 0, info), kResultOk);
        EXPECT_EQ(ascii(info.name), bus.name);
        EXPECT_EQ(info.channelCount, 2) << bus.name << " is stereo by default";
        EXPECT_EQ(info.busType, Vst::kMain);
        Vst::SpeakerArrangement arrangement = 0;
        ASSERT_EQ(c.processor->getBusArrangement(bus.direction, 0, arrangement), kResultOk);
        EXPECT_EQ(arrangement, Vst::SpeakerArr::kStereo);
    }
}

// One case of the table below: the arrangements proposed for the input and the output bus, whether
// the plug-in should take them, and the text shown when a check fails.
struct Arrangement
{
    Vst::SpeakerArrangement in, out;
    bool accepted;
    const char* what;
};

// Every mono or stereo pair of main buses is taken; anything else is refused.
TEST(Vst3Module, AcceptsMonoAndStereoBusesOnly)
{
    const Arrangement cases[] = {
        { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, true, "stereo in, stereo out" },
        { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo, true, "mono in, stereo out" },
        { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono, true, "stereo in, mono out" },
        { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono, true, "mono in, mono out" },
        { Vst::SpeakerArr::k51, Vst::SpeakerArr::k51, false, "5.1 in, 5.1 out" },
        { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::k51, false, "stereo in, 5.1 out" },
        { Vst::SpeakerArr::kEmpty, Vst::SpeakerArr::kStereo, false, "no input channels" },
    };
    for (const auto& a : cases)
    {
        // A new component for each case, so an arrangement accepted earlier cannot influence the
        // answer or the arrangement read back.
        Component c;
        ASSERT_TRUE(c.ok());
        // setBusArrangements takes pointers to non-const values, while the table is const, hence
        // the local copies.
        auto in = a.in;
        auto out = a.out;
        // Comparing with kResultTrue first turns the answer into a bool, so any other result code
        // counts as a refusal.
        EXPECT_EQ(c.processor->setBusArrangements(&in, 1, &out, 1) == kResultTrue, a.accepted) << a.what;
        if (a.accepted)
        {
            // An accepted pair must also be in force, so it is read back for each direction.
            // Refused pairs are not read back, as this test makes no demand on what the buses hold
            // then.
            Vst::SpeakerArrangement now = 0;
            c.processor->getBusArrangement(Vst::kInput, 0, now);
            EXPECT_EQ(now, a.in) << a.what;
            c.processor->getBusArrangement(Vst::kOutput, 0, now);
            EXPECT_EQ(now, a.out) << a.what;
        }
    }
}

// Processes a signal through the main buses in 256-sample blocks, as a host's audio thread does.
// One real-time block of n samples through the processor: one input and one output bus.
tresult processBlock(Vst::IAudioProcessor& processor, std::vector<float*>& ins, std::vector<float*>& outs,
                     std::size_t n, Vst::IParameterChanges* changes = nullptr)
{
    // The channel counts come from the sizes of the pointer lists, so one function serves mono and
    // stereo. The lists must match the bus arrangement in force, and each pointer must lead to at
    // least n samples.
    Vst::AudioBusBuffers inputs {};
    inputs.numChannels = static_cast<int32>(ins.size());
    inputs.channelBuffers32 = ins.data();
    Vst::AudioBusBuffers outputs {};
    outputs.numChannels = static_cast<int32>(outs.size());
    outputs.channelBuffers32 = outs.data();
    // Value-initialised, so whatever is not set below stays null: there are no events, no process
    // context and no output parameter changes. A null changes pointer likewise means that no
    // parameter moves in this block.
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    // n must not exceed the maximum block length given to setupProcessing; callers cut their
    // signals to that length.
    data.numSamples = static_cast<int32>(n);
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputs;
    data.outputs = &outputs;
    data.inputParameterChanges = changes;
    return processor.process(data);
}

// Runs the whole signal through a component and returns one vector per output channel, or an empty
// result when setup or a block fails, so callers check the size before they index it. The input
// needs at least one channel, its channels must be equally long, and both channel counts must
// match the component's buses.
std::vector<std::vector<float>> render(Component& c, const std::vector<std::vector<float>>& in, int outChannels)
{
    constexpr int32 block = 256;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, 48000.0 };
    std::vector<std::vector<float>> out(static_cast<std::size_t>(outChannels), std::vector<float>(in[0].size(), 0.0f));
    // Setup has to come while the component is inactive. The buses are then activated, then the
    // component, then processing, and the end of the function undoes the last two in reverse
    // order.
    if (c.processor->setupProcessing(setup) != kResultOk)
        return {};
    c.component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    c.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    c.component->setActive(true);
    c.processor->setProcessing(true);

    // The plug-in sees the same block buffers each time, as with a host that reuses its memory.
    // The pointer lists stay valid because these vectors are never resized after this point.
    std::vector<std::vector<float>> inBlock(in.size(), std::vector<float>(block));
    std::vector<std::vector<float>> outBlock(out.size(), std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (auto& ch : inBlock)
        inPointers.push_back(ch.data());
    for (auto& ch : outBlock)
        outPointers.push_back(ch.data());

    for (std::size_t start = 0; start < in[0].size(); start += block)
    {
        // The last block may be shorter: 48000 samples make 187 blocks of 256 and one of 128. Only
        // n samples are copied in and out, so what an earlier block left behind in the buffers is
        // not used.
        const auto n = std::min<std::size_t>(block, in[0].size() - start);
        for (std::size_t ch = 0; ch < in.size(); ++ch)
            std::copy_n(in[ch].begin() + static_cast<std::ptrdiff_t>(start), n, inBlock[ch].begin());
        if (processBlock(*c.processor, inPointers, outPointers, n) != kResultOk)
            return {};
        for (std::size_t ch = 0; ch < out.size(); ++ch)
            std::copy_n(outBlock[ch].begin(), n, out[ch].begin() + static_cast<std::ptrdiff_t>(start));
    }

    c.processor->setProcessing(false);
    c.component->setActive(false);
    return out;
}

TEST(Vst3Module, TailIsTwelveSeconds)
{
    Component c;
    ASSERT_TRUE(c.ok());
    // The silent block is there for its setup: render announces 48000 Hz, and the tail is counted
    // in samples at that rate, 12 * 48000 = 576000.
    ASSERT_FALSE(render(c, { std::vector<float>(256, 0.0f), std::vector<float>(256, 0.0f) }, 2).empty());
    EXPECT_EQ(c.processor->getTailSamples(), 12u * 48000u);
    EXPECT_EQ(c.processor->getLatencySamples(), 0u);
    EXPECT_EQ(c.processor->canProcessSampleSize(Vst::kSample32), kResultTrue);
}

// The largest distance between two samples at the same index, over the length of the shorter
// signal; 0 when either is empty. Callers that care about the length check it separately.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        d = std::max(d, static_cast<double>(std::fabs(a[i] - b[i])));
    return d;
}

// The default chain has stereo effects (the Doubler, the Space reverb): in stereo the two
// sides differ; on a mono output bus they fold down to one finite, audible channel; a mono
// input feeds both sides of a stereo output.
TEST(Vst3Module, AudioThroughMonoAndStereoBuses)
{
    const auto sine = ortl::test::sine(330.0f, 48000.0f, 48000, 0.3f);

    Component stereo;
    ASSERT_TRUE(stereo.ok());
    // The stereo run is the reference for the two runs below. They use components of their own and
    // compare sample by sample, which works only while the plug-in gives the same output for the
    // same input in each instance.
    const auto fromStereo = render(stereo, { sine, sine }, 2);
    ASSERT_EQ(fromStereo.size(), 2u);
    EXPECT_TRUE(ortl::test::allFinite(fromStereo[0]) && ortl::test::allFinite(fromStereo[1]));
    EXPECT_GT(ortl::test::rms(fromStereo[0], 24000), 0.05);
    EXPECT_LT(ortl::test::peak(fromStereo[0]), 2.0);
    // The limit of 1e-3 lies far above the 1e-6 allowed as rounding in the comparisons below, so a
    // real difference between the sides cannot be confused with noise of the arithmetic.
    EXPECT_GT(maxDifference(fromStereo[0], fromStereo[1]), 1e-3) << "the stereo effects give equal sides";

    Component monoToStereo;
    ASSERT_TRUE(monoToStereo.ok());
    auto in = Vst::SpeakerArr::kMono;
    auto out = Vst::SpeakerArr::kStereo;
    // The arrangement is set before render, which activates the component. The input then has one
    // channel, so render is given one vector.
    ASSERT_EQ(monoToStereo.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    const auto fromMonoIn = render(monoToStereo, { sine }, 2);
    ASSERT_EQ(fromMonoIn.size(), 2u);
    EXPECT_LT(maxDifference(fromMonoIn[0], fromStereo[0]), 1e-6) << "mono input is not fed to the left side";
    EXPECT_LT(maxDifference(fromMonoIn[1], fromStereo[1]), 1e-6) << "mono input is not fed to the right side";

    Component mono;
    ASSERT_TRUE(mono.ok());
    in = Vst::SpeakerArr::kMono;
    out = Vst::SpeakerArr::kMono;
    ASSERT_EQ(mono.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    const auto fromMono = render(mono, { sine }, 1);
    ASSERT_EQ(fromMono.size(), 1u);
    std::vector<float> average(sine.size());
    // The expected mono signal: samples of 0.2 and 0.1 on the two sides must come out as 0.15. A
    // plain sum (0.3) or the left side alone (0.2) would fail.
    for (std::size_t i = 0; i < average.size(); ++i)
        average[i] = (fromStereo[0][i] + fromStereo[1][i]) * 0.5f;
    EXPECT_LT(maxDifference(fromMono[0], average), 1e-6) << "mono out is not the average of the two sides";
}

// A host's parameter changes for one block, from storage made before the audio runs: one
// point per parameter, at a sample offset of the host's choosing.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    // One parameter's change with exactly one point. The objects are members of a fixed array, so
    // addRef and release count nothing and a caller must not keep a pointer beyond the life of the
    // ParameterChanges that holds it.
    class Queue final : public Vst::IParamValueQueue
    {
    public:
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& v) override
        {
            // There is one point, so 0 is the only valid index, and the outputs are left alone for
            // any other.
            if (index != 0)
                return kResultFalse;
            offset = sampleOffset;
            v = value;
            return kResultTrue;
        }
        // Replaces the point instead of adding one: after points at offsets 3 and 9 only the one
        // at 9 remains, and the index reported is 0 both times.
        tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue v, int32& index) override
        {
            sampleOffset = offset;
            value = v;
            index = 0;
            return kResultTrue;
        }
        tresult PLUGIN_API queryInterface(const TUID, void** object) override
        {
            *object = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        Vst::ParamID id = 0;
        int32 sampleOffset = 0;
        Vst::ParamValue value = 0.0;
    };

    // Resets the count and leaves the entries as they are. That is enough because getParameterData
    // refuses indices from used upwards, and an entry is given a new id when it is handed out
    // again.
    void clear() { used = 0; }

    int32 PLUGIN_API getParameterCount() override { return used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < used ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    // Takes the next entry without looking for the id, so adding the same id twice gives two
    // queues.
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        // With all 64 entries in use the answer is null. The callers in these tests call addPoint
        // on the result directly, so they must stay within 64 additions between two clears.
        if (used == static_cast<int32>(queues.size()))
            return nullptr;
        index = used++;
        queues[static_cast<std::size_t>(index)].id = id;
        return &queues[static_cast<std::size_t>(index)];
    }
    tresult PLUGIN_API queryInterface(const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    // A fixed array, so that filling it, also from inside process() for output changes, makes no
    // heap call that would enter the measured counts. Its 64 entries hold the 30 parameters with
    // room to spare.
    std::array<Queue, 64> queues {};
    int32 used = 0;
};

// The edit controller of the module, connected to a component as a host connects them.
class Controller
{
public:
    // Declare it after its Component: it is then destroyed first and can still disconnect from a
    // living component. When creation fails, controller stays null.
    explicit Controller(Component& c)
    {
        const int32 index = classIndex(kVstComponentControllerClass);
        PClassInfo info {};
        void* object = nullptr;
        if (index < 0 || Vst3Module::factory->getClassInfo(index, &info) != kResultOk ||
            Vst3Module::factory->createInstance(info.cid, Vst::IEditController_iid, &object) != kResultOk)
            return;
        controller = static_cast<Vst::IEditController*>(object);
        controller->initialize(nullptr);
        void* mine = nullptr;
        void* theirs = nullptr;
        // Both sides must offer IConnectionPoint. Only then are here and there set, so the
        // destructor needs to test just one of them.
        if (controller->queryInterface(Vst::IConnectionPoint_iid, &mine) == kResultOk &&
            c.component->queryInterface(Vst::IConnectionPoint_iid, &theirs) == kResultOk)
        {
            here = static_cast<Vst::IConnectionPoint*>(mine);
            there = static_cast<Vst::IConnectionPoint*>(theirs);
            // Each side is told about the other, since a connection point knows only the peer it
            // was given.
            here->connect(there);
            there->connect(here);
        }
    }

    ~Controller()
    {
        // The connection is taken down in both directions before either reference is released and
        // before terminate, so neither side keeps a peer that is going away.
        if (here != nullptr)
        {
            here->disconnect(there);
            there->disconnect(here);
            here->release();
            there->release();
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
    }

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* here = nullptr;
    Vst::IConnectionPoint* there = nullptr;
};

// The heap calls and locks inside process() once a first block at the announced maximum has
// run: blocks of 1 to 4096 samples, with a transport and without, with no parameter change
// and with all 30 parameters changed at random offsets. All of them are the framework
// wrapper's; the processor's own code adds none:
// - 2 heap calls a block: it copies its input bus's channel map (a std::vector) to remap the
//   host's buffers, and frees the copy;
// - 1 lock a block, the processor's callback lock around processBlock;
// - for every parameter the host sends, the parameter's listener lock (the wrapper tells the
//   listeners on the audio thread), and when the value changes, the parameter tree's.
TEST(Vst3Module, ProcessMakesNoHeapCallAndOnlyTheWrappersLocks)
{
    constexpr int32 maxBlock = 4096;
    Component c;
    ASSERT_TRUE(c.ok());
    Controller edit(c);
    ASSERT_NE(edit.controller, nullptr);
    std::vector<Vst::ParamID> ids;
    for (int32 i = 0; i < edit.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        edit.controller->getParameterInfo(i, info);
        // Every automatable parameter of the plug-in; not the wrapper's bypass and program ones.
        if ((info.flags & Vst::ParameterInfo::kCanAutomate) != 0 && (info.flags & Vst::ParameterInfo::kIsBypass) == 0 &&
            (info.flags & Vst::ParameterInfo::kIsProgramChange) == 0)
            ids.push_back(info.id);
    }
    // The lock limits below are written for 30 parameters, so a parameter added or removed stops
    // the test here and not with a puzzling lock count.
    ASSERT_EQ(ids.size(), 30u);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, 48000.0 };
    ASSERT_EQ(c.processor->setupProcessing(setup), kResultOk);
    c.component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
    c.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    c.component->setActive(true);
    c.processor->setProcessing(true);

    // The buffers are made once at the full block length, and shorter blocks use their beginning.
    // The pointers below stay valid because the vectors keep their size.
    std::vector<std::vector<float>> in(2, std::vector<float>(maxBlock)), out(2, std::vector<float>(maxBlock));
    float* inPointers[] = { in[0].data(), in[1].data() };
    float* outPointers[] = { out[0].data(), out[1].data() };
    Vst::AudioBusBuffers inputs {};
    inputs.numChannels = 2;
    inputs.channelBuffers32 = inPointers;
    Vst::AudioBusBuffers outputs {};
    outputs.numChannels = 2;
    outputs.channelBuffers32 = outPointers;
    ParameterChanges changesIn, changesOut;
    Vst::ProcessContext context {};
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    // Tells the plug-in that the transport runs and that tempo is filled in. Other optional fields
    // of the context are not flagged and so must not be relied on.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
    // A fixed seed gives the same samples, offsets and values on each run, so a failure can be
    // repeated.
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    // Fills the input, prepares the changes, runs one block and returns what was counted. It
    // builds ProcessData itself because processBlock has no place for output changes or a process
    // context.
    const auto block = [&](int32 n, bool withChanges, bool withContext)
    {
        for (auto& ch : in)
            for (int32 i = 0; i < n; ++i)
                ch[static_cast<std::size_t>(i)] = unit(random) - 0.5f;
        changesIn.clear();
        changesOut.clear();
        if (withChanges)
            for (const auto id : ids)
            {
                int32 index = 0, point = 0;
                // The offset is cut to a whole number from 0 to n - 1, so it stays inside the
                // block: for n = 1 it is 0, for n = 4096 at most 4095.
                changesIn.addParameterData(id, index)->addPoint(
                    static_cast<int32>(unit(random) * static_cast<float>(n - 1)), unit(random), point);
            }
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputs;
        data.outputs = &outputs;
        data.inputParameterChanges = &changesIn;
        data.outputParameterChanges = &changesOut;
        data.processContext = withContext ? &context : nullptr;
        // The counter is created directly before process() and read directly after it. The
        // preparations above and the EXPECT below may allocate memory themselves and must stay
        // outside this stretch.
        const ortl::test::CountCalls counting;
        const auto result = c.processor->process(data);
        const auto counts = counting.counts();
        EXPECT_EQ(result, kResultOk);
        return counts;
    };

    // The first block has the full length and carries changes and a context, so that work done
    // once on first use happens here. Its counts are dropped.
    block(maxBlock, true, true);
    // Jumps between the shortest and the longest block, with odd lengths and neighbours of round
    // ones (4095, 257) between them, to catch buffers that are resized when the length changes.
    const int32 sizes[] = { 1, 4096, 2, 3, 64, 4095, 1, 257, 4096, 17, 512, 1, 4096, 100 };
    long heap = 0, quietLocks = 0, changedLocks = 0, blocks = 0;
    for (int pass = 0; pass < 3; ++pass)
        for (const auto n : sizes)
        {
            SCOPED_TRACE("block of " + std::to_string(n));
            const auto quiet = block(n, false, pass % 2 == 0);
            // Each size runs twice, without and with changes, under the same transport: the
            // context is given in passes 0 and 2 and left out in pass 1.
            const auto changed = block(n, true, pass % 2 == 0);
            EXPECT_LE(quiet.heap, 2) << "the wrapper's copy of its channel map";
            EXPECT_LE(changed.heap, 2) << "the wrapper's copy of its channel map";
            EXPECT_EQ(quiet.locks, 1) << "the callback lock";
            // The lower limit is 1 + 30 = 31, when no value differs from the one before, and the
            // upper is 1 + 2 * 30 = 61, when each one does. Quiet blocks must have exactly one
            // lock.
            EXPECT_GE(changed.locks, 1 + 30) << "the callback lock, one per parameter sent";
            EXPECT_LE(changed.locks, 1 + 2 * 30) << "and one per parameter changed";
            EXPECT_TRUE(ortl::test::allFinite(out[0]));
            heap += quiet.heap + changed.heap;
            quietLocks += quiet.locks;
            changedLocks += changed.locks;
            ++blocks;
        }
    // blocks counts pairs, 3 passes of 14 sizes = 42. The heap sum covers both halves of a pair,
    // so it is divided by 84, while each lock sum covers one half and is divided by 42.
    std::printf("process(): %.1f heap calls a block; %.1f locks a block without parameter changes, %.1f with 30\n",
                static_cast<double>(heap) / static_cast<double>(2 * blocks),
                static_cast<double>(quietLocks) / static_cast<double>(blocks),
                static_cast<double>(changedLocks) / static_cast<double>(blocks));

    c.processor->setProcessing(false);
    c.component->setActive(false);
}

// A state in memory as a host hands it to setState.
class StateStream final : public IBStream
{
public:
    explicit StateStream(std::string data)
        : bytes(std::move(data))
    {
    }

    tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override
    {
        // A negative count becomes 0, and a read past the end is cut short: with 10 bytes and the
        // position at 8, asking for 4 gives 2. The subtraction cannot wrap because at never
        // exceeds the size. The result is kResultTrue even at the end, so a reader has to look at
        // done.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        if (done != nullptr)
            *done = static_cast<int32>(n);
        return kResultTrue;
    }
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek(int64 position, int32 mode, int64* result) override
    {
        // The position counts from the start, from the current place or, for any other mode, from
        // the end.
        const int64 base = mode == kIBSeekSet   ? 0
                           : mode == kIBSeekCur ? static_cast<int64>(at)
                                                : static_cast<int64>(bytes.size());
        // Clamped to the data, which keeps at within the size as read needs it. With 10 bytes, -4
        // from the end gives 6, and 20 from the start gives 10.
        at = static_cast<std::size_t>(std::clamp<int64>(base + position, 0, static_cast<int64>(bytes.size())));
        if (result != nullptr)
            *result = static_cast<int64>(at);
        return kResultTrue;
    }
    tresult PLUGIN_API tell(int64* position) override
    {
        *position = static_cast<int64>(at);
        return kResultTrue;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::string bytes;
    std::size_t at = 0;
};

// A component set up and processing at one rate and block length, run as a host's audio thread does.
class Running
{
public:
    // Keeps a reference, so the component must outlive this object; the tests declare it after the
    // component. The steps follow the same order as in render, and the destructor undoes the last
    // two.
    Running(Component& component, double rateHz, int32 blockFrames)
        : c(component)
        , block(blockFrames)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rateHz };
        // Holds the result of setupProcessing only, so tests assert it before they send audio.
        ok = c.processor->setupProcessing(setup) == kResultOk;
        c.component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
        c.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
        c.component->setActive(true);
        c.processor->setProcessing(true);
    }

    ~Running()
    {
        c.processor->setProcessing(false);
        c.component->setActive(false);
    }

    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // The signal (one channel fed to both sides) in blocks; the changes go with the first block.
    std::vector<float> process(const std::vector<float>& in, ParameterChanges* changes = nullptr)
    {
        // Returns the left output alone, or an empty vector when a block fails. The plug-in keeps
        // running between calls, so a second call continues the stream and still hears echoes and
        // reverb of the first.
        std::vector<float> out(in.size());
        std::vector<float> l(static_cast<std::size_t>(block)), r(l), outL(l), outR(l);
        std::vector<float*> ins { l.data(), r.data() };
        std::vector<float*> outs { outL.data(), outR.data() };
        for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t>(block))
        {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - start);
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(start), n, l.begin());
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(start), n, r.begin());
            // Passing the changes again with later blocks would set the values anew each time, so
            // blocks after the first get null.
            if (processBlock(*c.processor, ins, outs, n, start == 0 ? changes : nullptr) != kResultOk)
                return {};
            std::copy_n(outL.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(start));
        }
        return out;
    }

    bool ok = false;

private:
    Component& c;
    int32 block;
};

// The parameter ids by title, from the edit controller.
std::map<std::string, Vst::ParamID> parameterIds(Controller& edit)
{
    std::map<std::string, Vst::ParamID> ids;
    for (int32 i = 0; i < edit.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        edit.controller->getParameterInfo(i, info);
        ids[ascii(info.title)] = info.id;
    }
    return ids;
}

// Puts each value at sample 0 of the block. The values are the host's normalised ones and go
// through unchecked, which lets the tests send NaN or infinity. At most 64 pairs fit.
ParameterChanges changesOf(const std::vector<std::pair<Vst::ParamID, double>>& values)
{
    ParameterChanges changes;
    for (const auto& [id, value] : values)
    {
        int32 index = 0, point = 0;
        changes.addParameterData(id, index)->addPoint(0, value, point);
    }
    return changes;
}

// The state fuzzer's state blocks (tests/fuzz/regressions, those it feeds to the processor's
// state restore), and NaN, infinity and -1e30 for OUTPUT and MIX from the host: through
// setState and process() the plug-in plays a sine on, finite, audible and bounded (the
// framework holds an infinite or huge value at the end of the range), and follows valid
// OUTPUT values again (0 dB, then -12 dB).
TEST(Vst3Module, HostileStatesAndValuesThroughTheHost)
{
    const auto sine = ortl::test::sine(330.0f, 48000.0f, 24000, 0.3f);
    // The first run carries the bad values, and three more of half a second each give the plug-in
    // time to settle before the last one is judged. A failed ASSERT leaves only this lambda, so
    // the test goes on with its next case.
    const auto expectPlaysOn = [&](Running& run, Vst::ParamID output, ParameterChanges* poison)
    {
        std::vector<float> out = run.process(sine, poison);
        for (int k = 0; k < 3; ++k)
            out = run.process(sine);
        ASSERT_EQ(out.size(), sine.size());
        EXPECT_TRUE(ortl::test::allFinite(out));
        EXPECT_GT(ortl::test::rms(out, 12000), 0.01);
        EXPECT_LT(ortl::test::peak(out), 4.0);
        // The host sends dB as (dB + 24) / 36, so 0 dB is 24 / 36 = 0.667 and -12 dB is 12 / 36 =
        // 0.333. After each change one run is thrown away, so that the level is measured once it
        // has settled.
        auto unity = changesOf({ { output, 24.0 / 36.0 } });
        run.process(sine, &unity);
        const double loud = ortl::test::rms(run.process(sine), 12000);
        auto quieter = changesOf({ { output, (-12.0 + 24.0) / 36.0 } });
        run.process(sine, &quieter);
        const auto after = run.process(sine);
        // The ratio of the two levels in dB. Within 3 dB of -12 means the quieter run has between
        // about 0.18 and 0.35 times the level of the loud one; an ideal -12 dB is 0.25.
        EXPECT_NEAR(20.0 * std::log10(ortl::test::rms(after, 12000) / loud), -12.0, 3.0);
    };

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(ORTL_REGRESSION_DIR))
        files.push_back(entry.path().string());
    // A directory is listed in no fixed order, and sorting makes the runs repeatable.
    std::sort(files.begin(), files.end());
    int blocks = 0;
    for (const auto& file : files)
    {
        std::ifstream stream(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // The second byte selects the kind of input, and only even values are used. The remainder
        // of a negative odd char is -1, so the comparison with 0 holds whether char is signed or
        // not. Three bytes are the least that leave some state after the first two.
        if (bytes.size() < 3 || bytes[1] % 2 != 0) // the LV2 state strings are the LV2 bundle's
            continue;
        SCOPED_TRACE(file);
        ++blocks;
        Component c;
        ASSERT_TRUE(c.ok());
        Controller edit(c);
        const auto ids = parameterIds(edit);
        // The two leading bytes are not part of the state and are cut off. The state is restored
        // before Running sets up and activates the component.
        StateStream state(bytes.substr(2));
        c.component->setState(&state);
        // Sent with the first audio block, after the state was restored, so it replaces whatever
        // value the state gave this parameter.
        auto movementOff = changesOf({ { ids.at("movement On"), 0.0 } });
        Running run(c, 48000.0, 256);
        ASSERT_TRUE(run.ok);
        expectPlaysOn(run, ids.at("Output"), &movementOff);
    }
    // Guards against a loop that found nothing: with an empty directory, or with each file
    // skipped, the checks above would pass without having run.
    EXPECT_GE(blocks, 7);

    for (const char* title : { "Output", "Mix" })
        for (const double poison : { std::nan(""), std::numeric_limits<double>::infinity(), -1e30 })
        {
            SCOPED_TRACE(std::string(title) + " = " + std::to_string(poison));
            Component c;
            ASSERT_TRUE(c.ok());
            Controller edit(c);
            const auto ids = parameterIds(edit);
            Running run(c, 48000.0, 256);
            ASSERT_TRUE(run.ok);
            // The bad value goes in as a normalised value, outside the usual 0 to 1. For "Output"
            // the later valid values reach the very parameter that was hit, which shows that it
            // can be set again.
            auto changes = changesOf({ { ids.at("movement On"), 0.0 }, { ids.at(title), poison } });
            expectPlaysOn(run, ids.at("Output"), &changes);
        }
}

// Hostile samples at every rate and block length a host may use: 20 ms of NaN, infinity,
// 1e30, subnormals, full-scale DC or noise in the middle of a sine; 50 ms after the burst
// the output is finite, bounded and the sine's again.
TEST(Vst3Module, HostileSamplesAtEveryRateAndBlockLength)
{
    // 0.0f does not mean silence here: it marks the case in which the burst is filled with random
    // noise, which is also why the trace text explains the 0.
    const float bursts[] = { std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             1e30f,
                             1e-40f,
                             1.0f,
                             0.0f };
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Five rates and three block lengths make 15 components. Each plays the seven bursts one after
    // the other without a reset, so damage that lasts also shows in the runs that follow.
    for (const double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int32 block : { 1, 64, 4096 })
        {
            Component c;
            ASSERT_TRUE(c.ok());
            Running run(c, fs, block);
            ASSERT_TRUE(run.ok);
            // Turns milliseconds into samples, rounded down: at 22050 Hz, 30 ms is 661 samples
            // (661.5).
            const auto ms = [fs](double t) { return static_cast<std::size_t>(t * 0.001 * fs); };
            for (const float burst : bursts)
            {
                SCOPED_TRACE(std::to_string(burst) + " (0: noise) at " + std::to_string(fs) + " Hz, blocks of " +
                             std::to_string(block));
                // Blocks of one sample need a process() call per sample, 28800 of them for 150 ms
                // at 192000 Hz, so that signal is kept shorter. It still reaches 50 ms past the
                // point where checking starts.
                auto in = ortl::test::sine(330.0f, static_cast<float>(fs), ms(block == 1 ? 150 : 400), 0.3f);
                for (std::size_t i = ms(30); i < ms(50); ++i)
                    in[i] = burst != 0.0f ? burst : noise(random);
                const auto out = run.process(in);
                ASSERT_EQ(out.size(), in.size());
                // The burst lies between 30 and 50 ms and the check starts at 100 ms, so what
                // comes out during the burst and in the 50 ms after it is not judged.
                const std::vector<float> after(out.begin() + static_cast<std::ptrdiff_t>(ms(100)), out.end());
                EXPECT_TRUE(ortl::test::allFinite(after));
                EXPECT_LT(ortl::test::peak(after), 4.0);
                // Being finite and bounded is not enough, since a plug-in that fell silent would
                // pass both; the level shows that the sine came through again.
                EXPECT_GT(ortl::test::rms(after), 0.01);
            }
        }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Read after InitGoogleTest, which takes its own flags out of argv, so argv[1] is the module's
    // path even when flags such as a test filter come before it.
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <path of the VST3 module binary>\n", argv[0]);
        return 2;
    }
    // Set before the tests run, because the environment's SetUp loads the module from this path.
    // GoogleTest takes ownership of the environment registered next and deletes it, so there is no
    // delete here.
    modulePath = argv[1];
    ::testing::AddGlobalTestEnvironment(new Vst3Module);
    return RUN_ALL_TESTS();
}
