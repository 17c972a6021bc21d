// The bundle's LV2 entry point. The framework's wrapper is compiled into the bundle
// under the name juce_lv2_descriptor (see plugin/CMakeLists.txt); this descriptor
// forwards to it what runs off the audio thread and guards what the wrapper does not:
// - run() is ours: the wrapper's grows its block buffer whenever a block is longer than
//   the one before and hands each patch:Set to the parameter's listeners, which lock
//   (about two locks a message), all under the processor's callback lock. Ours takes no
//   lock and allocates nothing: the block buffer is sized at instantiate from the host's
//   announced maximum (longer blocks are processed in pieces of that size), a patch:Set
//   sets the parameter's value, which the engine reads, and the listeners (parameter
//   tree, editor, latency) hear of it on the message thread or before a state is saved;
// - a state string is handed on only when it is one the plug-in can have written
//   (the wrapper allocates whatever byte count the text announces and throws
//   std::bad_alloc for a negative or huge one), its length taken from its terminator
//   when the host's byte count is wrong;
// - no exception leaves the plug-in into the host.
#include "plugin/PluginProcessor.h"
#include "plugin/StateGuard.h"

#include <lv2/atom/atom.h>
// The framework's copy of the atom utilities writes its loops in a way -Wparentheses questions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#undef lv2_descriptor

extern "C" const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);

namespace
{
const LV2_Descriptor& framework()
{
    return *juce_lv2_descriptor(0);
}

const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*>(framework().extension_data(LV2_STATE__interface));
}

const void* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// The block length the wrapper and run() are prepared for: the host's maximum, else its
// nominal length, else this; never more (a longer announced block is processed in pieces).
constexpr int32_t largestBlockFrames = 8192;

struct Urids
{
    explicit Urids(const LV2_URID_Map& m)
    {
        const auto map = [&m](const char* uri) { return m.map(m.handle, uri); };
        atomString = map(LV2_ATOM__String);
        stateKey = map((std::string(JucePlugin_LV2URI) + ":StateString").c_str());
        plugin = map(JucePlugin_LV2URI);
        sequence = map(LV2_ATOM__Sequence);
        object = map(LV2_ATOM__Object);
        blank = map(LV2_ATOM__Blank);
        urid = map(LV2_ATOM__URID);
        floatType = map(LV2_ATOM__Float);
        doubleType = map(LV2_ATOM__Double);
        intType = map(LV2_ATOM__Int);
        longType = map(LV2_ATOM__Long);
        boolType = map(LV2_ATOM__Bool);
        patchSet = map(LV2_PATCH__Set);
        patchSubject = map(LV2_PATCH__subject);
        patchProperty = map(LV2_PATCH__property);
        patchValue = map(LV2_PATCH__value);
        stateChanged = map(LV2_STATE__StateChanged);
        position = map(LV2_TIME__Position);
        speed = map(LV2_TIME__speed);
        bpm = map(LV2_TIME__beatsPerMinute);
        beat = map(LV2_TIME__beat);
        bar = map(LV2_TIME__bar);
        beatUnit = map(LV2_TIME__beatUnit);
        beatsPerBar = map(LV2_TIME__beatsPerBar);
        frame = map(LV2_TIME__frame);
        maxBlock = map(LV2_BUF_SIZE__maxBlockLength);
        nominalBlock = map(LV2_BUF_SIZE__nominalBlockLength);
    }

    LV2_URID atomString, stateKey, plugin, sequence, object, blank, urid, floatType, doubleType, intType, longType,
        boolType, patchSet, patchSubject, patchProperty, patchValue, stateChanged, position, speed, bpm, beat, bar,
        beatUnit, beatsPerBar, frame, maxBlock, nominalBlock;
};

// A number in any of the atom types hosts send numbers as, from an atom's type, size and body.
std::optional<double> numberOf(LV2_URID type, uint32_t size, const void* body, const Urids& u) noexcept
{
    const auto read = [size, body](auto zero) -> std::optional<double>
    {
        if (size != sizeof(zero))
            return std::nullopt;
        std::memcpy(&zero, body, sizeof(zero));
        return static_cast<double>(zero);
    };
    if (type == u.floatType)
        return read(0.0f);
    if (type == u.doubleType)
        return read(0.0);
    if (type == u.intType || type == u.boolType)
        return read(int32_t {});
    if (type == u.longType)
        return read(int64_t {});
    return std::nullopt;
}

std::optional<double> numberOf(const LV2_Atom* atom, const Urids& u) noexcept
{
    return atom != nullptr ? numberOf(atom->type, atom->size, LV2_ATOM_BODY_CONST(atom), u) : std::nullopt;
}

std::optional<double> numberOption(const LV2_Options_Option* options, LV2_URID key, const Urids& u) noexcept
{
    for (auto o = options; o != nullptr && o->key != 0 && o->value != nullptr; ++o)
        if (o->key == key)
            return numberOf(o->type, o->size, o->value, u);
    return std::nullopt;
}

// A whole number in Int's range, or nothing: converting a NaN, an infinity or a double beyond the
// range to an integer is undefined, and a host may send any of them.
template <typename Int>
std::optional<Int> wholeNumber(std::optional<double> x) noexcept
{
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min()); // -2^(bits-1), exact
    if (!x || !(*x >= lowest && *x < -lowest))
        return std::nullopt;
    return static_cast<Int>(*x);
}

// The transport as the host's time:Position of this block tells it; nothing in a block without one.
class HostPosition final : public juce::AudioPlayHead
{
public:
    explicit HostPosition(double sampleRateHz)
        : rateHz(sampleRateHz)
    {
    }

    void forget() noexcept { known = false; }

    void read(const LV2_Atom_Object* position, const Urids& u) noexcept
    {
        info = {};
        std::optional<double> beatsPerBar, beatUnit;
        for (auto* property = lv2_atom_object_begin(&position->body);
             !lv2_atom_object_is_end(&position->body, position->atom.size, property);
             property = lv2_atom_object_next(property))
        {
            const auto number = numberOf(&property->value, u);
            if (!number)
                continue;
            if (property->key == u.bpm)
                info.setBpm(*number);
            else if (property->key == u.beat)
                info.setPpqPosition(*number);
            else if (property->key == u.speed)
                info.setIsPlaying(*number != 0.0);
            else if (property->key == u.bar)
            {
                if (const auto bar = wholeNumber<int64_t>(number))
                    info.setBarCount(*bar);
            }
            else if (property->key == u.frame)
            {
                if (const auto frame = wholeNumber<int64_t>(number))
                {
                    info.setTimeInSamples(*frame);
                    info.setTimeInSeconds(*number / rateHz);
                }
            }
            else if (property->key == u.beatsPerBar)
                beatsPerBar = number;
            else if (property->key == u.beatUnit)
                beatUnit = number;
        }
        const auto numerator = wholeNumber<int>(beatsPerBar), denominator = wholeNumber<int>(beatUnit);
        if (numerator && denominator && *numerator > 0 && *denominator > 0)
            info.setTimeSignature(juce::AudioPlayHead::TimeSignature { *numerator, *denominator });
        known = true;
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!known)
            return {};
        return info;
    }

private:
    double rateHz;
    bool known = false;
    PositionInfo info;
};

// One instance of the plug-in: the framework's, and what run() needs beside it.
class Instance final : private juce::AudioProcessorListener, private juce::Timer
{
public:
    Instance(LV2_Handle frameworkHandle, TesselProcessor* processorOrNone, const LV2_URID_Map& map, double rateHz,
             int32_t maxBlockFrames)
        : handle(frameworkHandle)
        , processor(processorOrNone)
        , urids(map)
        , position(rateHz)
        , maxFrames(maxBlockFrames)
    {
        lv2_atom_forge_init(&forge, const_cast<LV2_URID_Map*>(&map)); // the forge only calls map()
        if (processor == nullptr)
            return;
        for (auto* p : processor->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
            if (ranged == nullptr) // not one of ours: the wrapper's run() serves this instance
            {
                parameters.clear();
                return;
            }
            const auto uri = std::string(JucePlugin_LV2URI) + ":" + ranged->paramID.toStdString();
            parameters.push_back({ ranged, map.map(map.handle, uri.c_str()) });
        }
        byUrid.resize(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i)
            byUrid[i] = { parameters[i].urid, static_cast<int>(i) };
        std::sort(byUrid.begin(), byUrid.end());
        flags = std::make_unique<Flags[]>(parameters.size());
        for (auto& channel : scratch)
            channel.assign(static_cast<std::size_t>(maxFrames), 0.0f);
        ports.fill(nullptr);

        processor->setPlayHead(&position);
        processor->addListener(this);
        startTimerHz(30);
    }

    ~Instance() override
    {
        stopTimer();
        const std::lock_guard<std::mutex> wait(delivering); // a delivery already under way ends first
        if (!runs())
            return;
        processor->removeListener(this);
        processor->setPlayHead(nullptr);
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const LV2_Handle handle;
    const Urids& ids() const { return urids; }

    void connect(uint32_t port, void* data) noexcept
    {
        if (port < ports.size())
            ports[port] = data;
    }

    // False when this instance cannot run on its own (no processor found): the wrapper's run() then does.
    bool runs() const noexcept { return processor != nullptr && !parameters.empty(); }

    void run(uint32_t frames) noexcept
    {
        position.forget();
        readEvents();
        processor->setNonRealtime(control(freeWheelingPort, 0.0f) > 0.5f);
        const bool enabled = control(enabledPort, 1.0f) > 0.5f;

        // Processed in place in the output ports when the host connected both to buffers of their
        // own, and the right input is not the left output (the left copy would overwrite it first);
        // each input is copied there unless it is that same buffer. Else in the scratch buffers.
        const bool inOutputs = ports[audioOut] != nullptr && ports[audioOut + 1] != nullptr &&
                               ports[audioOut] != ports[audioOut + 1] && ports[audioIn + 1] != ports[audioOut];
        for (uint32_t start = 0; start < frames;)
        {
            const auto n = static_cast<int>(std::min<uint32_t>(frames - start, static_cast<uint32_t>(maxFrames)));
            std::array<float*, channels> data {};
            for (std::size_t c = 0; c < channels; ++c)
            {
                data[c] = inOutputs ? static_cast<float*>(ports[audioOut + c]) + start : scratch[c].data();
                if (const auto* in = static_cast<const float*>(ports[audioIn + c]))
                {
                    if (in + start != data[c])
                        std::copy_n(in + start, n, data[c]);
                }
                else
                    std::fill_n(data[c], n, 0.0f);
            }
            block.setDataToReferTo(data.data(), static_cast<int>(channels), n);
            if (processor->isSuspended())
                block.clear();
            else if (enabled)
                processor->processBlock(block, midi);
            else
                processor->processBlockBypassed(block, midi);
            if (!inOutputs)
                for (std::size_t c = 0; c < channels; ++c)
                    if (auto* out = static_cast<float*>(ports[audioOut + c]))
                        std::copy_n(data[c], n, out + start);
            start += static_cast<uint32_t>(n);
        }

        writeReports();
        if (auto* latency = static_cast<float*>(ports[latencyPort]))
            *latency = static_cast<float>(processor->latencySamplesNow());
    }

    // Tells the listeners of every parameter the host has set since the last time.
    void deliverHostValues()
    {
        const std::lock_guard<std::mutex> once(delivering);
        deliveringThread = std::this_thread::get_id();
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (flags[i].deliver.exchange(false, std::memory_order_acq_rel))
                parameters[i].parameter->sendValueChangedMessageToListeners(parameters[i].parameter->getValue());
        deliveringThread.store(std::thread::id());
    }

private:
    // The framework's port order: audio inputs, audio outputs, then these.
    static constexpr std::size_t channels = 2, audioIn = 0, audioOut = 2, eventsIn = 4, eventsOut = 5, latencyPort = 6,
                                 freeWheelingPort = 7, enabledPort = 8;

    struct Parameter
    {
        juce::RangedAudioParameter* parameter;
        LV2_URID urid;
    };
    struct Flags
    {
        std::atomic<bool> deliver { false }; // set by the host, listeners not told yet
        std::atomic<bool> report { false };  // changed here, host not told yet
    };

    float control(std::size_t port, float fallback) const noexcept
    {
        const auto* value = static_cast<const float*>(ports[port]);
        return value != nullptr ? *value : fallback;
    }

    int parameterIndex(LV2_URID urid) const noexcept
    {
        const auto found = std::lower_bound(byUrid.begin(), byUrid.end(), std::make_pair(urid, 0));
        return found != byUrid.end() && found->first == urid ? found->second : -1;
    }

    void readEvents() noexcept
    {
        const auto* events = static_cast<const LV2_Atom_Sequence*>(ports[eventsIn]);
        if (events == nullptr || events->atom.type != urids.sequence)
            return;
        for (auto* event = lv2_atom_sequence_begin(&events->body);
             !lv2_atom_sequence_is_end(&events->body, events->atom.size, event); event = lv2_atom_sequence_next(event))
        {
            if (event->body.type != urids.object && event->body.type != urids.blank)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype == urids.patchSet)
                setFromHost(object);
            else if (object->body.otype == urids.position)
                position.read(object, urids);
        }
    }

    // A patch:Set of one of the parameters, in its own units: a finite value goes into the
    // parameter (held in its range); NaN or infinity changes nothing.
    void setFromHost(const LV2_Atom_Object* set) noexcept
    {
        const LV2_Atom *subject = nullptr, *property = nullptr, *value = nullptr;
        for (auto* p = lv2_atom_object_begin(&set->body); !lv2_atom_object_is_end(&set->body, set->atom.size, p);
             p = lv2_atom_object_next(p))
        {
            if (p->key == urids.patchSubject)
                subject = &p->value;
            else if (p->key == urids.patchProperty)
                property = &p->value;
            else if (p->key == urids.patchValue)
                value = &p->value;
        }
        if (subject != nullptr &&
            (subject->type != urids.urid || reinterpret_cast<const LV2_Atom_URID*>(subject)->body != urids.plugin))
            return;
        if (property == nullptr || property->type != urids.urid)
            return;
        const int index = parameterIndex(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
        const auto number = numberOf(value, urids);
        if (index < 0 || !number || !std::isfinite(static_cast<float>(*number)))
            return;
        auto* parameter = parameters[static_cast<std::size_t>(index)].parameter;
        const float normalised = parameter->convertTo0to1(static_cast<float>(*number));
        if (normalised == parameter->getValue())
            return;
        parameter->setValue(normalised);
        processor->parameterSetQuietly();
        flags[static_cast<std::size_t>(index)].deliver.store(true, std::memory_order_release);
    }

    // patch:Set of every value that changed here (editor, state restore, program), and
    // state:StateChanged when the state beyond the parameters did.
    void writeReports() noexcept
    {
        auto* out = static_cast<LV2_Atom_Sequence*>(ports[eventsOut]);
        if (out == nullptr)
            return;
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(out), out->atom.size);
        LV2_Atom_Forge_Frame sequence;
        if (lv2_atom_forge_sequence_head(&forge, &sequence, 0) == 0)
            return;
        constexpr uint32_t reportBytes = 64; // one patch:Set of a float with its event header
        // Most blocks have nothing to report: one flag says so, instead of a look at every parameter.
        // A plain load first: the exchange is a locked instruction, paid only when there is something.
        const bool anyReport =
            reportsPending.load(std::memory_order_relaxed) && reportsPending.exchange(false, std::memory_order_acq_rel);
        for (std::size_t i = 0; anyReport && i < parameters.size(); ++i)
        {
            if (forge.size - forge.offset < reportBytes)
            {
                reportsPending.store(true, std::memory_order_release); // the rest go with the next block
                break;
            }
            if (!flags[i].report.exchange(false, std::memory_order_acq_rel))
                continue;
            const auto* parameter = parameters[i].parameter;
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, urids.patchSet);
            lv2_atom_forge_key(&forge, urids.patchProperty);
            lv2_atom_forge_urid(&forge, parameters[i].urid);
            lv2_atom_forge_key(&forge, urids.patchValue);
            lv2_atom_forge_float(&forge, parameter->convertFrom0to1(parameter->getValue()));
            lv2_atom_forge_pop(&forge, &object);
        }
        if (forge.size - forge.offset >= reportBytes && stateChanged.load(std::memory_order_relaxed) &&
            stateChanged.exchange(false, std::memory_order_acq_rel))
        {
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, urids.stateChanged);
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    void timerCallback() override { deliverHostValues(); }

    // A value the host set, told to the listeners now, goes back to it no more than the wrapper's did.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        if (index >= 0 && static_cast<std::size_t>(index) < parameters.size() &&
            deliveringThread.load() != std::this_thread::get_id())
        {
            flags[static_cast<std::size_t>(index)].report.store(true, std::memory_order_release);
            reportsPending.store(true, std::memory_order_release);
        }
    }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            stateChanged.store(true, std::memory_order_release);
    }

    TesselProcessor* const processor;
    const Urids urids;
    HostPosition position;
    const int32_t maxFrames;
    std::vector<Parameter> parameters;            // by parameter index
    std::vector<std::pair<LV2_URID, int>> byUrid; // sorted, for the patch:Set lookup
    std::unique_ptr<Flags[]> flags;               // by parameter index
    std::atomic<bool> stateChanged { false };
    std::atomic<bool> reportsPending { false }; // some parameter's report flag is set
    std::array<std::vector<float>, channels> scratch;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    LV2_Atom_Forge forge {};
    std::array<void*, 9> ports {};
    std::mutex delivering; // the timer's and a state save's deliveries, never the audio thread
    std::atomic<std::thread::id> deliveringThread {};
};

// The instances by the framework's handle, which the host keeps (the framework's editor
// reaches its instance through it). Found without a lock from run(); added and removed,
// one at a time, at instantiate and cleanup.
class InstanceTable
{
public:
    bool add(Instance* instance)
    {
        const std::lock_guard<std::mutex> lock(changing);
        for (std::size_t k = 0; k < slotCount; ++k)
        {
            auto& slot = slots[(start(instance->handle) + k) % slotCount];
            const auto key = slot.key.load();
            if (key == nullptr || key == removed)
            {
                slot.instance.store(instance);
                slot.key.store(instance->handle, std::memory_order_release);
                return true;
            }
        }
        return false;
    }

    Instance* find(LV2_Handle handle) const noexcept
    {
        const auto* slot = slotOf(handle);
        return slot != nullptr ? slot->instance.load(std::memory_order_acquire) : nullptr;
    }

    std::unique_ptr<Instance> remove(LV2_Handle handle)
    {
        const std::lock_guard<std::mutex> lock(changing);
        auto* slot = const_cast<Slot*>(slotOf(handle));
        if (slot == nullptr)
            return nullptr;
        std::unique_ptr<Instance> instance(slot->instance.exchange(nullptr));
        slot->key.store(removed, std::memory_order_release);
        return instance;
    }

private:
    static constexpr std::size_t slotCount = 4096;
    struct Slot
    {
        std::atomic<LV2_Handle> key { nullptr };
        std::atomic<Instance*> instance { nullptr };
    };
    static inline char removedMark = 0; // the key of a slot whose instance was removed
    static inline const LV2_Handle removed = &removedMark;

    static std::size_t start(LV2_Handle handle) noexcept
    {
        return (reinterpret_cast<std::uintptr_t>(handle) >> 4) % slotCount;
    }

    const Slot* slotOf(LV2_Handle handle) const noexcept
    {
        for (std::size_t k = 0; k < slotCount; ++k)
        {
            const auto& slot = slots[(start(handle) + k) % slotCount];
            const auto key = slot.key.load(std::memory_order_acquire);
            if (key == handle)
                return &slot;
            if (key == nullptr)
                return nullptr;
        }
        return nullptr;
    }

    std::array<Slot, slotCount> slots {};
    std::mutex changing;
};

InstanceTable& instances()
{
    static InstanceTable table;
    return table;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle,
                       const LV2_Feature* const* features) noexcept
{
    try
    {
        const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
        if (map == nullptr)
            return nullptr;
        const Urids urids(*map);

        // The wrapper is told the block length run() is prepared for, whatever the host announced.
        const auto* hostOptions = static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options));
        const auto announced = numberOption(hostOptions, urids.maxBlock, urids)
                                   ? numberOption(hostOptions, urids.maxBlock, urids)
                                   : numberOption(hostOptions, urids.nominalBlock, urids);
        const auto maxFrames = static_cast<int32_t>(announced && *announced >= 1.0
                                                        ? std::min(*announced, static_cast<double>(largestBlockFrames))
                                                        : largestBlockFrames);
        std::vector<LV2_Options_Option> options;
        for (auto o = hostOptions; o != nullptr && o->key != 0 && o->value != nullptr; ++o)
            if (o->key != urids.maxBlock)
                options.push_back(*o);
        options.push_back({ LV2_OPTIONS_INSTANCE, 0, urids.maxBlock, sizeof(int32_t), urids.intType, &maxFrames });
        options.push_back({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        std::vector<const LV2_Feature*> forwarded;
        for (auto f = features; f != nullptr && *f != nullptr; ++f)
            if (std::strcmp((*f)->URI, LV2_OPTIONS__options) != 0 &&
                std::strcmp((*f)->URI, LV2_BUF_SIZE__boundedBlockLength) != 0)
                forwarded.push_back(*f);
        forwarded.insert(forwarded.end(), { &optionsFeature, &boundedFeature, nullptr });

        TesselProcessor::takeNewestOnThisThread();
        LV2_Handle handle = framework().instantiate(&framework(), rate, bundle, forwarded.data());
        if (handle == nullptr)
            return nullptr;
        auto instance =
            std::make_unique<Instance>(handle, TesselProcessor::takeNewestOnThisThread(), *map, rate, maxFrames);
        if (!instances().add(instance.get()))
        {
            instance.reset();
            framework().cleanup(handle);
            return nullptr;
        }
        instance.release();
        return handle;
    }
    catch (...)
    {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept
{
    if (auto* instance = instances().find(handle))
        instance->connect(port, data);
    framework().connect_port(handle, port, data);
}

void activate(LV2_Handle handle) noexcept
{
    try
    {
        framework().activate(handle);
    }
    catch (...)
    {
    }
}

void run(LV2_Handle handle, uint32_t frames) noexcept
{
    try
    {
        auto* instance = instances().find(handle);
        if (instance != nullptr && instance->runs())
            instance->run(frames);
        else
            framework().run(handle, frames);
    }
    catch (...)
    {
    }
}

void deactivate(LV2_Handle handle) noexcept
{
    try
    {
        framework().deactivate(handle);
    }
    catch (...)
    {
    }
}

void cleanup(LV2_Handle handle) noexcept
{
    try
    {
        instances().remove(handle).reset();
        framework().cleanup(handle);
    }
    catch (...)
    {
    }
}

// The host's retrieve function seen through the guard: the state string comes back only
// when it is plausible, with its true length.
struct Retrieval
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    LV2_URID atomString, stateKey;
    bool refused = false;
};

const void* checkedRetrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                            uint32_t* flags) noexcept
{
    auto& r = *static_cast<Retrieval*>(handle);
    const void* value = r.retrieve(r.handle, key, size, type, flags);
    if (value == nullptr || key != r.stateKey || *type != r.atomString)
        return value;
    const auto length = TesselState::lv2StateTextLength(static_cast<const char*>(value), *size);
    if (!length)
    {
        r.refused = true;
        return nullptr;
    }
    *size = *length;
    return value;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle storeHandle, uint32_t flags,
                      const LV2_Feature* const* features) noexcept
{
    try
    {
        // The values the host set are in the parameter tree before it is saved.
        if (auto* instance = instances().find(handle))
            instance->deliverHostValues();
        return frameworkState()->save(handle, store, storeHandle, flags, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle retrieveHandle,
                         uint32_t flags, const LV2_Feature* const* features) noexcept
{
    try
    {
        auto* instance = instances().find(handle);
        if (instance == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;
        // The parameter tree holds the values the host set before the state's replace them:
        // it leaves out of the restore any value equal to the one it holds.
        instance->deliverHostValues();
        Retrieval retrieval { retrieve, retrieveHandle, instance->ids().atomString, instance->ids().stateKey };
        const auto status = frameworkState()->restore(handle, checkedRetrieve, &retrieval, flags, features);
        return retrieval.refused ? LV2_STATE_ERR_UNKNOWN : status;
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void* extensionData(const char* uri) noexcept
{
    static const LV2_State_Interface state { save, restore };
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
    return framework().extension_data(uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0 || juce_lv2_descriptor(0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort,  activate, run,
                                             deactivate,      cleanup,     extensionData };
    return &descriptor;
}
