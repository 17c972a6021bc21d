// Loads the built LV2 bundle through lilv, as a real host does, and checks what a host sees:
// the plug-in's name, URI, ports and parameter descriptions; audio through it at several
// rates, block sizes and block splits; parameters set with patch:Set messages and the
// transport tempo sent as time:Position; and states saved from one instance and restored into
// another through the LV2 state interface, including gestures and malformed session data.
//
// The bundle is found through LV2_PATH (the test registration points it at the artefact folder).

#include "CallCounter.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

constexpr const char* pluginUri = "https://orlo.studio/plugins/tessel";
constexpr const char* stateKeyUri = "https://orlo.studio/plugins/tessel:StateString";

std::string paramUri(const std::string& id)
{
    return std::string(pluginUri) + ":" + id;
}

// urid:map and urid:unmap over one table; the plug-in may map from its own threads.
class UridTable
{
public:
    UridTable()
    {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*>(h)->idOf(uri); };
        unmap.handle = this;
        unmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridTable*>(h)->uriOf(id); };
    }

    LV2_URID idOf(const char* uri)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        uris.push_back(std::make_unique<std::string>(uri));
        const auto id = static_cast<LV2_URID>(uris.size());
        ids.emplace(*uris.back(), id);
        return id;
    }

    const char* uriOf(LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
    }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<std::string>> uris;
    std::map<std::string, LV2_URID> ids;
};

// The features JUCE's LV2 wrapper requires: urid:map, options with the block length, and the
// promise of bounded block lengths; urid:unmap for writing states as text.
class HostFeatures
{
public:
    HostFeatures(UridTable& urids, float sampleRateHz, int32_t maxBlock)
        : rateHz(sampleRateHz)
        , minBlockFrames(1)
        , maxBlockFrames(maxBlock)
    {
        const auto intType = urids.idOf(LV2_ATOM__Int);
        const auto floatType = urids.idOf(LV2_ATOM__Float);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
              &minBlockFrames },
            { LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
              &maxBlockFrames },
            { LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
              &maxBlockFrames },
            { LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rateHz },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        mapFeature = { LV2_URID__map, &urids.map };
        unmapFeature = { LV2_URID__unmap, &urids.unmap };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        list = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    }

    HostFeatures(const HostFeatures&) = delete;
    HostFeatures& operator=(const HostFeatures&) = delete;

    const LV2_Feature* const* get() const { return list.data(); }

private:
    float rateHz;
    int32_t minBlockFrames;
    int32_t maxBlockFrames;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> list;
};

// One lilv world with the bundles of LV2_PATH loaded, and the plug-in under test.
class Lv2World
{
public:
    Lv2World()
    {
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, pluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        // The parameter descriptions live in the plug-in's data file, which lilv reads on demand.
        if (plugin != nullptr)
            lilv_world_load_resource(world, uri);
        lilv_node_free(uri);
    }

    ~Lv2World() { lilv_world_free(world); }

    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    LilvNode* uri(const char* text) const { return lilv_new_uri(world, text); }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

struct ParamSet
{
    std::string id;
    float value;
};

// A running instance with every port connected: stereo audio in and out, the atom control
// ports (patch:Set in, parameter reports out) and the optional control ports.
class Lv2Instance
{
public:
    static constexpr std::size_t atomBytes = 65536;

    Lv2Instance(Lv2World& w, UridTable& u, float sampleRateHz, int maxBlockFrames)
        : world(w)
        , urids(u)
        , features(u, sampleRateHz, maxBlockFrames)
        , audioIn(2, std::vector<float>(static_cast<std::size_t>(maxBlockFrames), 0.0f))
        , audioOut(2, std::vector<float>(static_cast<std::size_t>(maxBlockFrames), 0.0f))
        , atomIn(atomBytes / sizeof(uint64_t), 0)
        , atomOut(atomBytes / sizeof(uint64_t), 0)
    {
        instance = lilv_plugin_instantiate(world.plugin, sampleRateHz, features.get());
        if (instance == nullptr)
            return;

        LilvNode* audioClass = world.uri(LV2_CORE__AudioPort);
        LilvNode* controlClass = world.uri(LV2_CORE__ControlPort);
        LilvNode* atomClass = world.uri(LV2_ATOM__AtomPort);
        LilvNode* inputClass = world.uri(LV2_CORE__InputPort);

        const uint32_t ports = lilv_plugin_get_num_ports(world.plugin);
        controls.assign(ports, 0.0f);
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(world.plugin, nullptr, nullptr, defaults.data());
        std::size_t audioIns = 0, audioOuts = 0;

        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin, i);
            const bool isInput = lilv_port_is_a(world.plugin, port, inputClass);
            if (lilv_port_is_a(world.plugin, port, audioClass))
            {
                auto& buffers = isInput ? audioIn : audioOut;
                auto& used = isInput ? audioIns : audioOuts;
                if (used < buffers.size())
                {
                    lilv_instance_connect_port(instance, i, buffers[used].data());
                    (isInput ? inPort : outPort)[used] = i;
                    (isInput ? inBuffer : outBuffer)[used] = buffers[used].data();
                }
                ++used;
            }
            else if (lilv_port_is_a(world.plugin, port, atomClass))
            {
                lilv_instance_connect_port(instance, i, isInput ? atomIn.data() : atomOut.data());
            }
            else if (lilv_port_is_a(world.plugin, port, controlClass))
            {
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                controlSymbols.emplace(lilv_node_as_string(lilv_port_get_symbol(world.plugin, port)), i);
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }

        lilv_node_free(audioClass);
        lilv_node_free(controlClass);
        lilv_node_free(atomClass);
        lilv_node_free(inputClass);

        audioPortsMatch = audioIns == 2 && audioOuts == 2;
        lv2_atom_forge_init(&forge, &urids.map);
        lilv_instance_activate(instance);
    }

    ~Lv2Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    bool ok() const { return instance != nullptr && audioPortsMatch; }

    // Parameters sent as patch:Set messages with the next block.
    void queue(std::vector<ParamSet> sets) { pending = std::move(sets); }

    // Connects the audio inputs to the output buffers, as a host processing in place does:
    // each input to its own output, or crossed (left input to the right output's buffer).
    void shareAudioBuffers(bool crossed)
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            inBuffer[c] = audioOut[crossed ? 1 - c : c].data();
            lilv_instance_connect_port(instance, inPort[c], inBuffer[c]);
        }
    }

    // A transport position with this tempo, sent with the next block only, as hosts that
    // report the position on changes do; with garbage, its bar, frame and time signature are
    // numbers no integer holds (NaN, infinity, 1e300, a zero beat unit).
    void queueTempo(float bpm, bool garbage = false)
    {
        pendingBpm = bpm;
        garbagePosition = garbage;
    }

    // Runs the whole signal through the plug-in in blocks of at most blockFrames.
    ortl::test::Stereo process(const ortl::test::Stereo& in, int blockFrames)
    {
        return process(in, std::vector<std::size_t> { static_cast<std::size_t>(blockFrames) });
    }

    // Runs the whole signal through the plug-in in blocks of the given sizes, taken in turn.
    ortl::test::Stereo process(const ortl::test::Stereo& in, const std::vector<std::size_t>& blockSizes)
    {
        ortl::test::Stereo out(in.size());
        for (std::size_t start = 0, k = 0, n = 0; start < in.size(); start += n, ++k)
        {
            n = std::min({ blockSizes[k % blockSizes.size()], in.size() - start, audioIn[0].size() });
            std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(start), n, inBuffer[0]);
            std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(start), n, inBuffer[1]);
            runBlock(static_cast<uint32_t>(n));
            std::copy_n(outBuffer[0], n, out.left.begin() + static_cast<std::ptrdiff_t>(start));
            std::copy_n(outBuffer[1], n, out.right.begin() + static_cast<std::ptrdiff_t>(start));
        }
        return out;
    }

    // One block of this input (at most the announced maximum) through the plug-in, with the
    // queued messages; the heap calls and locks of the plug-in's run() counted.
    ortl::test::CallCounts countedBlock(const ortl::test::Stereo& in)
    {
        const auto n = std::min(in.size(), audioIn[0].size());
        std::copy_n(in.left.begin(), n, inBuffer[0]);
        std::copy_n(in.right.begin(), n, inBuffer[1]);
        ortl::test::CallCounts counts;
        runBlock(static_cast<uint32_t>(n), &counts);
        return counts;
    }

    // The value of a control port by its symbol (an output: as the last block left it).
    float control(const std::string& symbol) const { return controls.at(controlSymbols.at(symbol)); }

    // The output of the last block, as far as it went.
    ortl::test::Stereo lastOutput(std::size_t n) const
    {
        ortl::test::Stereo out(n);
        std::copy_n(outBuffer[0], n, out.left.begin());
        std::copy_n(outBuffer[1], n, out.right.begin());
        return out;
    }

    // Saves the state through the state interface and writes it as Turtle text.
    std::string saveStateText()
    {
        LilvState* state = lilv_state_new_from_instance(world.plugin, instance, &urids.map, nullptr, nullptr, nullptr,
                                                        nullptr, &Lv2Instance::portValue, this,
                                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.get());
        if (state == nullptr)
            return {};
        char* text =
            lilv_state_to_string(world.world, &urids.map, &urids.unmap, state, "urn:orlo:tessel-host-check", nullptr);
        std::string result = text != nullptr ? text : "";
        lilv_free(text);
        lilv_state_free(state);
        return result;
    }

    // Parses Turtle state text and restores it through the state interface.
    bool restoreStateText(const std::string& text)
    {
        LilvState* state = lilv_state_new_from_string(world.world, &urids.map, text.c_str());
        if (state == nullptr)
            return false;
        lilv_state_restore(state, instance, &Lv2Instance::setPortValue, this, 0, features.get());
        lilv_state_free(state);
        return true;
    }

    // Restores a preset of the plug-in's bundle, as a host's preset menu does.
    bool restorePreset(const LilvNode* preset)
    {
        LilvState* state = lilv_state_new_from_world(world.world, &urids.map, preset);
        if (state == nullptr)
            return false;
        lilv_state_restore(state, instance, &Lv2Instance::setPortValue, this, 0, features.get());
        lilv_state_free(state);
        return true;
    }

    // The parameter values the plug-in reported with patch:Set on its output port in the last block.
    const std::map<std::string, float>& reported() const { return reports; }

    // Restores through the plug-in's state interface with a retrieve function of the host's
    // own, which hands back this text under the state key with the byte count the host claims
    // (hosts with their own session stores do this; lilv always counts right).
    LV2_State_Status restoreClaiming(const std::string& text, std::size_t claimedBytes)
    {
        struct Source
        {
            Lv2Instance* me;
            const std::string* text;
            std::size_t claimed;
        } source { this, &text, claimedBytes };
        const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                 uint32_t* flags) -> const void*
        {
            auto& s = *static_cast<Source*>(handle);
            if (key != s.me->urids.idOf(stateKeyUri))
                return nullptr;
            *size = s.claimed;
            *type = s.me->urids.idOf(LV2_ATOM__String);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return s.text->c_str();
        };
        const auto* descriptor = lilv_instance_get_descriptor(instance);
        const auto* state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
        if (state == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;
        return state->restore(lilv_instance_get_handle(instance), retrieve, &source, 0, features.get());
    }

private:
    void runBlock(uint32_t frames, ortl::test::CallCounts* counted = nullptr)
    {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomIn.data()), atomBytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& set : pending)
        {
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, urids.idOf(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, urids.idOf(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, urids.idOf(paramUri(set.id).c_str()));
            lv2_atom_forge_key(&forge, urids.idOf(LV2_PATCH__value));
            lv2_atom_forge_float(&forge, set.value);
            lv2_atom_forge_pop(&forge, &object);
        }
        if (pendingBpm)
        {
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, urids.idOf(LV2_TIME__Position));
            lv2_atom_forge_key(&forge, urids.idOf(LV2_TIME__speed));
            lv2_atom_forge_float(&forge, 1.0f);
            lv2_atom_forge_key(&forge, urids.idOf(LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float(&forge, *pendingBpm);
            if (garbagePosition)
            {
                const double nan = std::numeric_limits<double>::quiet_NaN();
                const double inf = std::numeric_limits<double>::infinity();
                const std::pair<const char*, double> fields[] = { { LV2_TIME__bar, nan },
                                                                  { LV2_TIME__frame, 1e300 },
                                                                  { LV2_TIME__beatsPerBar, inf },
                                                                  { LV2_TIME__beatUnit, 0.0 } };
                for (const auto& [key, value] : fields)
                {
                    lv2_atom_forge_key(&forge, urids.idOf(key));
                    lv2_atom_forge_double(&forge, value);
                }
            }
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        pending.clear();
        pendingBpm.reset();

        auto* outSequence = reinterpret_cast<LV2_Atom_Sequence*>(atomOut.data());
        outSequence->atom.type = urids.idOf(LV2_ATOM__Chunk);
        outSequence->atom.size = static_cast<uint32_t>(atomBytes - sizeof(LV2_Atom));

        if (counted != nullptr)
        {
            const ortl::test::CountCalls counting;
            lilv_instance_run(instance, frames);
            *counted = counting.counts();
        }
        else
            lilv_instance_run(instance, frames);
        readReports(outSequence);
    }

    void readReports(const LV2_Atom_Sequence* sequence)
    {
        reports.clear();
        if (sequence->atom.type != urids.idOf(LV2_ATOM__Sequence))
            return;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != urids.idOf(LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != urids.idOf(LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, urids.idOf(LV2_PATCH__property), &property, urids.idOf(LV2_PATCH__value),
                                &value, 0);
            if (property == nullptr || value == nullptr || property->type != urids.idOf(LV2_ATOM__URID) ||
                value->type != urids.idOf(LV2_ATOM__Float))
                continue;
            const char* uri = urids.uriOf(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            const std::string prefix = std::string(pluginUri) + ":";
            if (uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0)
                reports[uri + prefix.size()] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
    }

    static const void* portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* me = static_cast<Lv2Instance*>(self);
        const auto found = me->controlSymbols.find(symbol);
        if (found == me->controlSymbols.end())
        {
            *size = 0;
            *type = 0;
            return nullptr;
        }
        *size = sizeof(float);
        *type = me->urids.idOf(LV2_ATOM__Float);
        return &me->controls[found->second];
    }

    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* me = static_cast<Lv2Instance*>(self);
        const auto found = me->controlSymbols.find(symbol);
        if (found != me->controlSymbols.end() && size == sizeof(float) && type == me->urids.idOf(LV2_ATOM__Float))
            std::memcpy(&me->controls[found->second], value, sizeof(float));
    }

    Lv2World& world;
    UridTable& urids;
    HostFeatures features;
    LilvInstance* instance = nullptr;
    bool audioPortsMatch = false;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::array<uint32_t, 2> inPort {}, outPort {};   // the audio ports' indices
    std::array<float*, 2> inBuffer {}, outBuffer {}; // where they are connected
    std::vector<uint64_t> atomIn, atomOut;
    std::vector<float> controls;
    std::map<std::string, uint32_t> controlSymbols;
    LV2_Atom_Forge forge {};
    std::vector<ParamSet> pending;
    std::optional<float> pendingBpm;
    bool garbagePosition = false;
    std::map<std::string, float> reports;
};

ortl::test::Stereo stereoSine(float hz, float fs, std::size_t n, float amplitude)
{
    ortl::test::Stereo s(n);
    s.left = ortl::test::sine(hz, fs, n, amplitude);
    s.right = s.left;
    return s;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from = 0)
{
    double d = 0.0;
    for (std::size_t i = from; i < a.size() && i < b.size(); ++i)
        d = std::max(d, static_cast<double>(std::fabs(a[i] - b[i])));
    return d;
}

// The plug-in stores its state under one property: JUCE's text form of the state block,
// "<byte count>." followed by 6-bit digits, least significant bits first.
std::vector<uint8_t> decodeStateString(const std::string& text)
{
    static const std::string digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::vector<uint8_t> bytes(std::stoul(text.substr(0, dot)), 0);
    std::size_t bit = 0;
    for (std::size_t i = dot + 1; i < text.size(); ++i, bit += 6)
    {
        const auto v = digits.find(text[i]);
        if (v == std::string::npos)
            return {};
        for (std::size_t b = 0; b < 6; ++b)
            if ((v >> b) & 1u && (bit + b) / 8 < bytes.size())
                bytes[(bit + b) / 8] |= static_cast<uint8_t>(1u << ((bit + b) % 8));
    }
    return bytes;
}

std::string encodeStateString(const std::vector<uint8_t>& bytes)
{
    static const std::string digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string(bytes.size()) + ".";
    const std::size_t chars = (bytes.size() * 8 + 5) / 6;
    for (std::size_t i = 0; i < chars; ++i)
    {
        unsigned v = 0;
        for (std::size_t b = 0; b < 6; ++b)
        {
            const std::size_t bit = i * 6 + b;
            if (bit / 8 < bytes.size() && (bytes[bit / 8] >> (bit % 8)) & 1u)
                v |= 1u << b;
        }
        text += digits[v];
    }
    return text;
}

// A state block around XML text: magic number, length, text, zero.
std::vector<uint8_t> frameStateBlock(const std::string& xml, uint32_t magic = 0x21324356u)
{
    std::vector<uint8_t> block;
    for (const uint32_t word : { magic, static_cast<uint32_t>(xml.size()) })
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<uint8_t>(word >> (8 * i)));
    block.insert(block.end(), xml.begin(), xml.end());
    block.push_back(0);
    return block;
}

// The state property's literal in a state written as Turtle by lilv.
std::string stateStringIn(const std::string& turtle)
{
    const auto key = turtle.find(std::string("<") + stateKeyUri + ">");
    if (key == std::string::npos)
        return {};
    const auto open = turtle.find('"', key);
    const auto close = open == std::string::npos ? open : turtle.find('"', open + 1);
    return close == std::string::npos ? std::string() : turtle.substr(open + 1, close - open - 1);
}

uint32_t readLittleEndian32(const std::vector<uint8_t>& b, std::size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The XML text of a state block: magic number 0x21324356, the text's length, the text, a zero.
std::string xmlOfStateBlock(const std::vector<uint8_t>& block)
{
    if (block.size() < 9 || readLittleEndian32(block, 0) != 0x21324356u)
        return {};
    const auto length = readLittleEndian32(block, 4);
    if (length != block.size() - 9 || block.back() != 0)
        return {};
    return std::string(block.begin() + 8, block.begin() + 8 + length);
}

std::map<std::string, std::string> paramValuesIn(const std::string& xml)
{
    std::map<std::string, std::string> values;
    const std::string open = "<PARAM id=\"";
    for (auto at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1))
    {
        const auto idEnd = xml.find('"', at + open.size());
        const auto valueStart = xml.find("value=\"", idEnd);
        if (idEnd == std::string::npos || valueStart == std::string::npos)
            break;
        const auto valueEnd = xml.find('"', valueStart + 7);
        values[xml.substr(at + open.size(), idEnd - at - open.size())] =
            xml.substr(valueStart + 7, valueEnd - valueStart - 7);
    }
    return values;
}

// The same Turtle state with another value for the plug-in's state property.
std::string withStateString(const std::string& turtle, const std::string& value)
{
    const auto old = stateStringIn(turtle);
    const auto at = turtle.find('"' + old + '"');
    return at == std::string::npos ? turtle : turtle.substr(0, at + 1) + value + turtle.substr(at + 1 + old.size());
}

std::string attributeOf(const std::string& xml, const std::string& name)
{
    const auto at = xml.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "(missing)";
    const auto start = at + name.size() + 3;
    return xml.substr(start, xml.find('"', start) - start);
}

class Lv2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(world.plugin, nullptr) << "no plug-in " << pluginUri << " in LV2_PATH="
                                         << (std::getenv("LV2_PATH") ? std::getenv("LV2_PATH") : "(unset)");
    }

    Lv2World world;
    UridTable urids;
};

TEST_F(Lv2Host, NameUriAndStereoAudioPorts)
{
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_get_uri(world.plugin)), pluginUri);

    LilvNode* name = lilv_plugin_get_name(world.plugin);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "Orlo-Tessel");
    lilv_node_free(name);

    LilvNode* audio = world.uri(LV2_CORE__AudioPort);
    LilvNode* input = world.uri(LV2_CORE__InputPort);
    LilvNode* output = world.uri(LV2_CORE__OutputPort);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(world.plugin, audio, input, nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(world.plugin, audio, output, nullptr), 2u);
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(output);

    // No MIDI port: the plug-in takes no MIDI and produces none.
    LilvNode* midiEvent = world.uri("http://lv2plug.in/ns/ext/midi#MidiEvent");
    LilvNode* supports = world.uri(LV2_ATOM__supports);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(world.plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin, i);
        LilvNodes* kinds = lilv_port_get_value(world.plugin, port, supports);
        EXPECT_FALSE(lilv_nodes_contains(kinds, midiEvent)) << "port " << i << " carries MIDI";
        lilv_nodes_free(kinds);
    }
    lilv_node_free(midiEvent);
    lilv_node_free(supports);

    // The state interface is what lets hosts save and restore a session.
    LilvNode* stateInterface = world.uri(LV2_STATE__interface);
    EXPECT_TRUE(lilv_plugin_has_extension_data(world.plugin, stateInterface));
    lilv_node_free(stateInterface);

    // Every required feature is one this host offers.
    LilvNodes* required = lilv_plugin_get_required_features(world.plugin);
    LILV_FOREACH(nodes, it, required)
    {
        const std::string feature = lilv_node_as_uri(lilv_nodes_get(required, it));
        EXPECT_TRUE(feature == LV2_URID__map || feature == LV2_OPTIONS__options ||
                    feature == LV2_BUF_SIZE__boundedBlockLength)
            << "unexpected required feature " << feature;
    }
    lilv_nodes_free(required);
}

struct RunCase
{
    float sampleRateHz;
    int blockFrames;
};

class Lv2HostRun : public Lv2Host, public ::testing::WithParamInterface<RunCase>
{
};

// A 440 Hz sine at half scale, two seconds, through the default settings.
TEST_P(Lv2HostRun, SineComesOutFiniteAudibleAndBounded)
{
    const auto c = GetParam();
    Lv2Instance fx(world, urids, c.sampleRateHz, c.blockFrames);
    ASSERT_TRUE(fx.ok());

    const auto n = static_cast<std::size_t>(2.0f * c.sampleRateHz);
    const auto in = stereoSine(440.0f, c.sampleRateHz, n, 0.5f);
    const auto out = fx.process(in, c.blockFrames);

    ASSERT_TRUE(ortl::test::allFinite(out.left));
    ASSERT_TRUE(ortl::test::allFinite(out.right));
    const auto settled = n / 4;
    for (const auto* channel : { &out.left, &out.right })
    {
        EXPECT_GT(ortl::test::rms(*channel, settled), 0.05) << "output is (nearly) silent";
        EXPECT_LT(ortl::test::peak(*channel), 2.0) << "output runs far above the input";
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, Lv2HostRun,
                         ::testing::Values(RunCase { 48000.0f, 256 }, RunCase { 48000.0f, 64 },
                                           RunCase { 44100.0f, 256 }, RunCase { 96000.0f, 512 }));

struct TempoCase
{
    float sentBpm; // 0: the host sends no position
    double echoMs;
    bool garbage = false; // the position's other fields out of any integer's range
};

class Lv2HostTempo : public Lv2Host, public ::testing::WithParamInterface<TempoCase>
{
};

// Cascade alone, synchronised, Time at its first division (1/32 note, 0.125 beat) and no
// feedback: an impulse comes back once, 60 / bpm · 0.125 s later. The host reports its tempo
// once, in the first block; the plug-in keeps that tempo (120 BPM when it never heard one)
// for the seconds after, also when the position's other fields are garbage.
TEST_P(Lv2HostTempo, SynchronisedEchoFollowsTheHostTempo)
{
    const auto c = GetParam();
    constexpr float fs = 48000.0f;
    Lv2Instance fx(world, urids, fs, 256);
    ASSERT_TRUE(fx.ok());
    fx.queue({ { "ch_on", 0.0f },
               { "mo_on", 0.0f },
               { "di_fx", 0.0f },
               { "di_k1", 0.0f },
               { "di_amt", 0.0f },
               { "di_k2", 0.0f },
               { "sync", 1.0f } });
    if (c.sentBpm > 0.0f)
        fx.queueTempo(c.sentBpm, c.garbage);

    // Three seconds for the delay time to glide from its start value to the synced one.
    const std::size_t at = 3 * 48000;
    ortl::test::Stereo in(at + 24000);
    in.left[at] = in.right[at] = 0.05f;
    const auto out = fx.process(in, 256);
    ASSERT_TRUE(ortl::test::allFinite(out.left));

    const std::size_t from = at + 480;
    const std::size_t echo = ortl::test::argPeak(out.left, from, at + 12000);
    EXPECT_GT(std::fabs(out.left[echo]), 0.005) << "no echo";
    // The Drift wobble moves the echo by at most 0.42 ms.
    EXPECT_NEAR(static_cast<double>(echo - at) * 1000.0 / fs, c.echoMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Tempi, Lv2HostTempo,
                         ::testing::Values(TempoCase { 0.0f, 62.5 }, TempoCase { 90.0f, 83.333 },
                                           TempoCase { 150.0f, 50.0 }, TempoCase { 90.0f, 83.333, true }));

struct EffectCase
{
    const char* module; // parameter prefix
    int effect;
    const char* name;
};

class Lv2HostBlocks : public Lv2Host, public ::testing::WithParamInterface<EffectCase>
{
};

// Hosts split their blocks wherever they like (automation points, loop ends, ...): with the
// controls held still, the output after the first second is the same whatever the split.
// Interference is not in the table: its band wanders by a fixed step per control update, so
// it wanders faster with shorter host blocks by design. Space's network lengths follow its
// size glide at the updates, a difference that has died away after the first second.
TEST_P(Lv2HostBlocks, OutputDoesNotDependOnHowTheHostSplitsBlocks)
{
    const auto c = GetParam();
    constexpr float fs = 48000.0f;
    std::vector<ParamSet> settings = { { "ch_on", 0.0f }, { "mo_on", 0.0f }, { "di_on", 0.0f }, { "tx_on", 0.0f } };
    settings.push_back({ std::string(c.module) + "_on", 1.0f });
    settings.push_back({ std::string(c.module) + "_fx", static_cast<float>(c.effect) });

    Lv2Instance even(world, urids, fs, 256);
    Lv2Instance split(world, urids, fs, 256);
    ASSERT_TRUE(even.ok());
    ASSERT_TRUE(split.ok());
    even.queue(settings);
    split.queue(settings);

    const auto in = stereoSine(330.0f, fs, 96000, 0.3f);
    const auto fromEven = even.process(in, 256);
    const auto fromSplit = split.process(in, std::vector<std::size_t> { 1, 7, 64, 200, 33, 256, 100, 5 });

    EXPECT_GT(ortl::test::rms(fromEven.left, 48000), 0.01) << c.name << " is silent";
    EXPECT_LT(maxDifference(fromEven.left, fromSplit.left, 48000), 1e-4) << c.name;
    EXPECT_LT(maxDifference(fromEven.right, fromSplit.right, 48000), 1e-4) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Effects, Lv2HostBlocks,
                         ::testing::Values(EffectCase { "ch", 0, "Drive" }, EffectCase { "ch", 1, "Sweeten" },
                                           EffectCase { "ch", 2, "Fuzz" }, EffectCase { "ch", 3, "Howl" },
                                           EffectCase { "ch", 4, "Swell" }, EffectCase { "mo", 0, "Doubler" },
                                           EffectCase { "mo", 1, "Vibrato" }, EffectCase { "mo", 2, "Phaser" },
                                           EffectCase { "mo", 3, "Tremolo" }, EffectCase { "mo", 4, "Pitch" },
                                           EffectCase { "di", 0, "Cascade" }, EffectCase { "di", 1, "Reels" },
                                           EffectCase { "di", 2, "Space" }, EffectCase { "di", 3, "Collage" },
                                           EffectCase { "di", 4, "Reverse" }, EffectCase { "tx", 0, "Filter" },
                                           EffectCase { "tx", 1, "Squash" }, EffectCase { "tx", 2, "Cassette" },
                                           EffectCase { "tx", 3, "Broken" }),
                         [](const ::testing::TestParamInfo<EffectCase>& testCase)
                         { return std::string(testCase.param.name); });

// A host may connect an input and an output to one buffer (LV2 allows it, and the plug-in does not
// forbid it): in place, and crossed (the right input in the left output's buffer, which run()
// must not overwrite before it has read it), the output is the one of separate buffers, sample
// for sample. Left and right differ, so a crossed channel shows.
TEST_F(Lv2Host, InputsSharingTheOutputBuffersGiveTheSameOutput)
{
    constexpr float fs = 48000.0f;
    const std::vector<ParamSet> space = { { "di_fx", 2.0f } };
    ortl::test::Stereo in(24000);
    in.left = ortl::test::sine(330.0f, fs, in.size(), 0.3f);
    in.right = ortl::test::sine(523.0f, fs, in.size(), 0.2f);

    std::vector<ortl::test::Stereo> outs;
    for (const int sharing : { 0, 1, 2 })
    {
        Lv2Instance host(world, urids, fs, 256);
        ASSERT_TRUE(host.ok());
        if (sharing > 0)
            host.shareAudioBuffers(sharing == 2);
        host.queue(space);
        outs.push_back(host.process(in, 256));
    }
    EXPECT_GT(ortl::test::rms(outs[0].left, 0), 0.01);
    EXPECT_GT(maxDifference(outs[0].left, outs[0].right), 0.01) << "the channels differ";
    for (std::size_t k = 1; k < outs.size(); ++k)
    {
        EXPECT_EQ(outs[k].left, outs[0].left) << (k == 1 ? "in place" : "crossed");
        EXPECT_EQ(outs[k].right, outs[0].right) << (k == 1 ? "in place" : "crossed");
    }
}

// "output" at -6 dB sent as patch:Set: once its ramp is over, the output is the default
// instance's output scaled by 10^(-6/20), sample for sample.
TEST_F(Lv2Host, PatchSetOutputGainScalesTheSignal)
{
    constexpr float fs = 48000.0f;
    Lv2Instance plain(world, urids, fs, 256);
    Lv2Instance quieter(world, urids, fs, 256);
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(quieter.ok());

    const auto in = stereoSine(440.0f, fs, 48000, 0.5f);
    quieter.queue({ { "output", -6.0f } });
    const auto a = plain.process(in, 256);
    const auto b = quieter.process(in, 256);

    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    std::vector<float> scaled(a.left.size());
    std::transform(a.left.begin(), a.left.end(), scaled.begin(), [gain](float v) { return v * gain; });
    const std::size_t afterRamp = 9600;
    EXPECT_LT(maxDifference(scaled, b.left, afterRamp), 1e-4);
    EXPECT_NEAR(ortl::test::toDb(ortl::test::rms(b.left, afterRamp) / ortl::test::rms(a.left, afterRamp)), -6.0, 0.05);
}

// Settings made on one instance travel through the saved state (as Turtle text, as a host
// stores it in a session) into a fresh instance: both then give the same output for the same
// input, and that output differs from an instance left at the defaults.
TEST_F(Lv2Host, StateSavedAndRestoredIntoASecondInstance)
{
    constexpr float fs = 48000.0f;
    const std::vector<ParamSet> settings = {
        { "mo_fx", 3.0f },                     // Tremolo
        { "mo_amt", 0.9f }, { "order", 9.0f }, // MOVEMENT, DIFFUSION, TEXTURE, CHARACTER
        { "tx_on", 1.0f },  { "output", -6.0f }, { "mix", 0.8f },
    };
    const auto in = stereoSine(220.0f, fs, 96000, 0.4f);

    Lv2Instance first(world, urids, fs, 256);
    ASSERT_TRUE(first.ok());
    first.queue(settings);
    const auto fromFirst = first.process(in, 256);
    const std::string text = first.saveStateText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find(stateKeyUri), std::string::npos) << text;

    Lv2Instance second(world, urids, fs, 256);
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.restoreStateText(text));
    const auto fromSecond = second.process(in, 256);

    Lv2Instance untouched(world, urids, fs, 256);
    ASSERT_TRUE(untouched.ok());
    const auto fromDefaults = untouched.process(in, 256);

    EXPECT_LT(maxDifference(fromFirst.left, fromSecond.left), 1e-6);
    EXPECT_LT(maxDifference(fromFirst.right, fromSecond.right), 1e-6);
    EXPECT_GT(maxDifference(fromFirst.left, fromDefaults.left, 9600), 0.05)
        << "the settings made no difference, so the comparison above proves nothing";
}

// After a restore the plug-in tells the host the restored values with patch:Set, which is how
// a host's generic controls follow the session.
TEST_F(Lv2Host, RestoredValuesAreReportedToTheHost)
{
    constexpr float fs = 48000.0f;
    Lv2Instance first(world, urids, fs, 256);
    ASSERT_TRUE(first.ok());
    first.queue({ { "output", -6.0f }, { "mo_fx", 3.0f }, { "capLevel", 0.25f } });
    first.process(stereoSine(440.0f, fs, 512, 0.1f), 256);
    const std::string text = first.saveStateText();

    Lv2Instance second(world, urids, fs, 256);
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.restoreStateText(text));
    second.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
    const auto& reported = second.reported();
    ASSERT_EQ(reported.count("output"), 1u);
    ASSERT_EQ(reported.count("mo_fx"), 1u);
    ASSERT_EQ(reported.count("capLevel"), 1u);
    EXPECT_NEAR(reported.at("output"), -6.0f, 1e-4f);
    EXPECT_NEAR(reported.at("mo_fx"), 3.0f, 1e-4f);
    EXPECT_NEAR(reported.at("capLevel"), 0.25f, 1e-4f);
}

// What a host stores in its session is the processor's own state block: the framed XML of
// the parameter tree "OrloTessel" with the 31 parameters and the eight gesture attributes.
TEST_F(Lv2Host, SavedStateHoldsTheFramedParameterTree)
{
    constexpr float fs = 48000.0f;
    Lv2Instance fx(world, urids, fs, 256);
    ASSERT_TRUE(fx.ok());
    fx.queue({ { "mo_fx", 3.0f }, { "output", -6.0f }, { "mix", 0.25f }, { "tx_on", 1.0f } });
    fx.process(stereoSine(440.0f, fs, 512, 0.1f), 256);

    const auto block = decodeStateString(stateStringIn(fx.saveStateText()));
    ASSERT_GT(block.size(), 9u);
    const std::string xml = xmlOfStateBlock(block);
    ASSERT_FALSE(xml.empty()) << "bad framing: magic, length or final zero";
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    EXPECT_NE(xml.find("<OrloTessel"), std::string::npos);
    EXPECT_EQ(xml.find('\n', xml.find("?>")), std::string::npos) << "the document is not on one line";

    const auto values = paramValuesIn(xml);
    EXPECT_EQ(values.size(), 31u);
    ASSERT_EQ(values.count("mo_fx"), 1u);
    EXPECT_DOUBLE_EQ(std::stod(values.at("mo_fx")), 3.0);
    EXPECT_DOUBLE_EQ(std::stod(values.at("output")), -6.0);
    EXPECT_NEAR(std::stod(values.at("mix")), 0.25, 1e-6);
    EXPECT_DOUBLE_EQ(std::stod(values.at("tx_on")), 1.0);
    EXPECT_DOUBLE_EQ(std::stod(values.at("di_fx")), 2.0) << "an untouched parameter keeps its default";

    // No gesture was recorded: each lane is stored as a count of 0 and its tempo.
    for (int lane = 0; lane < 8; ++lane)
    {
        const auto text = attributeOf(xml, "gesture" + std::to_string(lane));
        ASSERT_EQ(text.rfind("0 ", 0), 0u) << "gesture" << lane << "=\"" << text << "\"";
        EXPECT_DOUBLE_EQ(std::stod(text.substr(2)), 0.0) << "gesture" << lane << "=\"" << text << "\"";
        EXPECT_EQ(text.find(' ', 2), std::string::npos) << "gesture" << lane << "=\"" << text << "\"";
    }
}

struct ParamDescription
{
    const char* id;
    const char* label;
    float minimum, maximum, defaultValue;
};

// The parameters as a host's generic controls see them: identifier, label, range and default
// in the parameter's own units.
const ParamDescription parameterTable[] = {
    { "ch_fx", "character effetto", 0, 4, 0 },
    { "ch_k1", "character Tilt", 0, 1, 0.5f },
    { "ch_amt", "character Amount", 0, 1, 0.35f },
    { "ch_k2", "character Sensitivity", 0, 1, 0.5f },
    { "ch_vol", "character Effect Vol", 0, 1, 0.75f },
    { "ch_on", "character On", 0, 1, 1 },
    { "mo_fx", "movement effetto", 0, 4, 0 },
    { "mo_k1", "movement Rate", 0, 1, 0.35f },
    { "mo_amt", "movement Amount", 0, 1, 0.45f },
    { "mo_k2", "movement Drift", 0, 1, 0.15f },
    { "mo_vol", "movement Effect Vol", 0, 1, 0.75f },
    { "mo_on", "movement On", 0, 1, 1 },
    { "di_fx", "diffusion effetto", 0, 4, 2 },
    { "di_k1", "diffusion Time", 0, 1, 0.45f },
    { "di_amt", "diffusion Amount", 0, 1, 0.40f },
    { "di_k2", "diffusion Drift", 0, 1, 0.15f },
    { "di_vol", "diffusion Effect Vol", 0, 1, 0.75f },
    { "di_on", "diffusion On", 0, 1, 1 },
    { "tx_fx", "texture effetto", 0, 4, 2 },
    { "tx_amt", "texture Amount", 0, 1, 0.45f },
    { "tx_vol", "texture Effect Vol", 0, 1, 0.75f },
    { "tx_on", "texture On", 0, 1, 0 },
    { "mix", "Mix", 0, 1, 1 },
    { "output", "Output", -24, 12, 0 },
    { "order", "Ordine moduli", 0, 23, 0 },
    { "calib", "Livello ingresso", 0, 3, 1 },
    { "filterMode", "Tipo filtro", 0, 2, 1 },
    { "sync", "Sync al tempo", 0, 1, 0 },
    { "capPre", "Capture prima degli effetti", 0, 1, 0 },
    { "capLevel", "Capture livello", 0, 1, 0.8f },
    { "quality", "Qualita'", 0, 2, 0 },
};

float floatOf(const LilvNode* node)
{
    return node != nullptr && lilv_node_is_float(node) ? lilv_node_as_float(node)
           : node != nullptr && lilv_node_is_int(node) ? static_cast<float>(lilv_node_as_int(node))
                                                       : std::nanf("");
}

TEST_F(Lv2Host, ParametersAreWritablePropertiesWithTheirRangesAndDefaults)
{
    LilvNode* pluginNode = world.uri(pluginUri);
    LilvNode* writable = world.uri(LV2_PATCH__writable);
    LilvNodes* properties = lilv_world_find_nodes(world.world, pluginNode, writable, nullptr);
    EXPECT_EQ(lilv_nodes_size(properties), std::size(parameterTable));

    LilvNode* label = world.uri("http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* minimum = world.uri(LV2_CORE__minimum);
    LilvNode* maximum = world.uri(LV2_CORE__maximum);
    LilvNode* defaultValue = world.uri(LV2_CORE__default);
    for (const auto& p : parameterTable)
    {
        LilvNode* property = world.uri(paramUri(p.id).c_str());
        EXPECT_TRUE(lilv_nodes_contains(properties, property)) << p.id << " is not writable";
        LilvNode* text = lilv_world_get(world.world, property, label, nullptr);
        LilvNode* low = lilv_world_get(world.world, property, minimum, nullptr);
        LilvNode* high = lilv_world_get(world.world, property, maximum, nullptr);
        LilvNode* fallback = lilv_world_get(world.world, property, defaultValue, nullptr);
        EXPECT_STREQ(text != nullptr ? lilv_node_as_string(text) : "(none)", p.label) << p.id;
        EXPECT_FLOAT_EQ(floatOf(low), p.minimum) << p.id;
        EXPECT_FLOAT_EQ(floatOf(high), p.maximum) << p.id;
        EXPECT_NEAR(floatOf(fallback), p.defaultValue, 1e-6) << p.id;
        for (LilvNode* node : { property, text, low, high, fallback })
            lilv_node_free(node);
    }
    for (LilvNode* node : { pluginNode, writable, label, minimum, maximum, defaultValue })
        lilv_node_free(node);
    lilv_nodes_free(properties);
}

struct ChoiceList
{
    const char* id;
    std::vector<std::string> names;
};

const ChoiceList choiceLists[] = {
    { "ch_fx", { "Drive", "Sweeten", "Fuzz", "Howl", "Swell" } },
    { "mo_fx", { "Doubler", "Vibrato", "Phaser", "Tremolo", "Pitch" } },
    { "di_fx", { "Cascade", "Reels", "Space", "Collage", "Reverse" } },
    { "tx_fx", { "Filter", "Squash", "Cassette", "Broken", "Interference" } },
    { "order", { "Char > Move > Diff > Text", "Char > Move > Text > Diff", "Char > Diff > Move > Text",
                 "Char > Diff > Text > Move", "Char > Text > Move > Diff", "Char > Text > Diff > Move",
                 "Move > Char > Diff > Text", "Move > Char > Text > Diff", "Move > Diff > Char > Text",
                 "Move > Diff > Text > Char", "Move > Text > Char > Diff", "Move > Text > Diff > Char",
                 "Diff > Char > Move > Text", "Diff > Char > Text > Move", "Diff > Move > Char > Text",
                 "Diff > Move > Text > Char", "Diff > Text > Char > Move", "Diff > Text > Move > Char",
                 "Text > Char > Move > Diff", "Text > Char > Diff > Move", "Text > Move > Char > Diff",
                 "Text > Move > Diff > Char", "Text > Diff > Char > Move", "Text > Diff > Move > Char" } },
    { "calib", { "Basso", "Medio", "Alto", "Molto alto" } },
    { "filterMode", { "Passa-basso", "Tilt", "Passa-alto" } },
    { "ch_on", { "Off", "On" } },
    { "tx_on", { "Off", "On" } },
    { "sync", { "Off", "On" } },
    { "capPre", { "Off", "On" } },
};

// A host that shows a choice as a menu of its scale points sends the chosen point's value
// with patch:Set; that value must select the entry the point is labelled with. The values
// are read in the parameter's own range (choice index), like every patch:Set value.
TEST_F(Lv2Host, EveryScalePointSelectsTheEntryItIsLabelledWith)
{
    constexpr float fs = 48000.0f;
    LilvNode* scalePoint = world.uri(LV2_CORE__scalePoint);
    LilvNode* label = world.uri("http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* value = world.uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
    for (const auto& choice : choiceLists)
    {
        LilvNode* property = world.uri(paramUri(choice.id).c_str());
        LilvNodes* points = lilv_world_find_nodes(world.world, property, scalePoint, nullptr);
        EXPECT_EQ(lilv_nodes_size(points), choice.names.size()) << choice.id;
        LILV_FOREACH(nodes, it, points)
        {
            const LilvNode* point = lilv_nodes_get(points, it);
            LilvNode* text = lilv_world_get(world.world, point, label, nullptr);
            LilvNode* number = lilv_world_get(world.world, point, value, nullptr);
            ASSERT_NE(text, nullptr);
            const std::string name = lilv_node_as_string(text);
            const auto entry = std::find(choice.names.begin(), choice.names.end(), name);
            ASSERT_NE(entry, choice.names.end()) << choice.id << ": unknown scale point " << name;
            const auto index = static_cast<double>(entry - choice.names.begin());
            const float sent = floatOf(number);

            Lv2Instance fx(world, urids, fs, 256);
            ASSERT_TRUE(fx.ok());
            fx.queue({ { choice.id, sent } });
            fx.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
            const auto values = paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText()))));
            ASSERT_EQ(values.count(choice.id), 1u);
            EXPECT_DOUBLE_EQ(std::stod(values.at(choice.id)), index)
                << choice.id << ": the scale point \"" << name << "\" has the value " << sent
                << ", which selects entry " << values.at(choice.id) << " instead of " << index;
            lilv_node_free(text);
            lilv_node_free(number);
        }
        lilv_nodes_free(points);
        lilv_node_free(property);
    }
    lilv_node_free(scalePoint);
    lilv_node_free(label);
    lilv_node_free(value);
}

// Replaces one attribute's value in the state XML.
std::string withAttribute(const std::string& xml, const std::string& name, const std::string& value)
{
    const auto at = xml.find(" " + name + "=\"");
    if (at == std::string::npos)
        return xml;
    const auto start = at + name.size() + 3;
    return xml.substr(0, start) + value + xml.substr(xml.find('"', start));
}

struct BadState
{
    const char* what;
    std::vector<uint8_t> (*make)(const std::string& goodXml);
};

// Blocks a broken or foreign session could hand over: each is ignored as a whole.
const BadState badStates[] = {
    { "header only",
      [](const std::string&)
      {
          auto block = frameStateBlock("");
          block.resize(8);
          return block;
      } },
    { "wrong magic", [](const std::string& xml) { return frameStateBlock(xml, 0x21324357u); } },
    { "zero length", [](const std::string&) { return frameStateBlock(""); } },
    { "not XML", [](const std::string&) { return frameStateBlock("this is no XML document at all"); } },
    { "foreign root",
      [](const std::string& xml)
      {
          std::string other = xml;
          for (auto at = other.find("OrloTessel"); at != std::string::npos; at = other.find("OrloTessel", at))
              other.replace(at, 10, "OtherPlugX");
          return frameStateBlock(other);
      } },
};

TEST_F(Lv2Host, MalformedStatesChangeNothing)
{
    constexpr float fs = 48000.0f;
    Lv2Instance source(world, urids, fs, 256);
    ASSERT_TRUE(source.ok());
    source.queue({ { "mo_fx", 1.0f }, { "output", 3.0f } });
    source.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
    const std::string turtle = source.saveStateText();
    const std::string goodXml = xmlOfStateBlock(decodeStateString(stateStringIn(turtle)));
    ASSERT_FALSE(goodXml.empty());

    for (const auto& bad : badStates)
    {
        SCOPED_TRACE(bad.what);
        Lv2Instance fx(world, urids, fs, 256);
        ASSERT_TRUE(fx.ok());
        fx.queue({ { "mo_fx", 3.0f }, { "output", -6.0f } });
        fx.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
        ASSERT_TRUE(fx.restoreStateText(withStateString(turtle, encodeStateString(bad.make(goodXml)))));
        const auto out = fx.process(stereoSine(440.0f, fs, 2560, 0.1f), 256);
        EXPECT_TRUE(ortl::test::allFinite(out.left));
        const auto values = paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText()))));
        ASSERT_EQ(values.count("mo_fx"), 1u);
        EXPECT_DOUBLE_EQ(std::stod(values.at("mo_fx")), 3.0);
        EXPECT_DOUBLE_EQ(std::stod(values.at("output")), -6.0);
    }

    // The same way in with the intact block does restore it.
    Lv2Instance fx(world, urids, fs, 256);
    ASSERT_TRUE(fx.ok());
    ASSERT_TRUE(fx.restoreStateText(withStateString(turtle, encodeStateString(frameStateBlock(goodXml)))));
    fx.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
    const auto values = paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText()))));
    ASSERT_EQ(values.count("mo_fx"), 1u);
    EXPECT_DOUBLE_EQ(std::stod(values.at("mo_fx")), 1.0);
    EXPECT_DOUBLE_EQ(std::stod(values.at("output")), 3.0);
}

// A session written by the plug-in with recorded gestures: a host restores it, and saving
// again gives the same gestures back, with values limited to 0..1 and three decimals; a
// malformed entry empties only its own lane.
TEST_F(Lv2Host, GesturesTravelThroughTheHostsState)
{
    constexpr float fs = 48000.0f;
    Lv2Instance source(world, urids, fs, 256);
    ASSERT_TRUE(source.ok());
    source.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
    const std::string turtle = source.saveStateText();
    std::string xml = xmlOfStateBlock(decodeStateString(stateStringIn(turtle)));
    ASSERT_FALSE(xml.empty());
    xml = withAttribute(xml, "gesture2", "4 100 0.1 0.25 1.7 -0.2");
    xml = withAttribute(xml, "gesture7", "3 140.5 0.5 0.6 0.7");
    xml = withAttribute(xml, "gesture5", "5 120 0.1 0.2 0.3");

    Lv2Instance fx(world, urids, fs, 256);
    ASSERT_TRUE(fx.ok());
    ASSERT_TRUE(fx.restoreStateText(withStateString(turtle, encodeStateString(frameStateBlock(xml)))));
    const auto out = fx.process(stereoSine(440.0f, fs, 4800, 0.3f), 256);
    EXPECT_TRUE(ortl::test::allFinite(out.left));
    const std::string saved = xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText())));
    ASSERT_FALSE(saved.empty());

    const auto tokens = [](const std::string& text)
    {
        std::vector<std::string> t;
        for (std::size_t at = 0; at < text.size();)
        {
            const auto end = std::min(text.find(' ', at), text.size());
            t.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return t;
    };
    const auto lane2 = tokens(attributeOf(saved, "gesture2"));
    ASSERT_EQ(lane2.size(), 6u) << attributeOf(saved, "gesture2");
    EXPECT_EQ(lane2[0], "4");
    EXPECT_DOUBLE_EQ(std::stod(lane2[1]), 100.0);
    EXPECT_EQ(lane2[2], "0.100");
    EXPECT_EQ(lane2[3], "0.250");
    EXPECT_EQ(lane2[4], "1.000");
    EXPECT_EQ(lane2[5], "0.000");

    const auto lane7 = tokens(attributeOf(saved, "gesture7"));
    ASSERT_EQ(lane7.size(), 5u) << attributeOf(saved, "gesture7");
    EXPECT_DOUBLE_EQ(std::stod(lane7[1]), 140.5);
    EXPECT_EQ(lane7[4], "0.700");

    EXPECT_EQ(tokens(attributeOf(saved, "gesture5")).size(), 2u) << "5 values announced, 3 given: empty lane";
    EXPECT_EQ(tokens(attributeOf(saved, "gesture5"))[0], "0");
}

// The framework's state string is "<bytes>.<base-64 digits>" and its wrapper allocates what
// the count announces: a count of -1, -100 or 2^31 made it throw std::bad_alloc into the host.
// Such a string is refused and the instance keeps its settings and runs on; a right string
// under a wrong byte count from the host (-1, -100, 2^31 as a size) restores from the text.
TEST_F(Lv2Host, WrongByteCountsAreRefusedOrReadFromTheText)
{
    constexpr float fs = 48000.0f;
    Lv2Instance source(world, urids, fs, 256);
    ASSERT_TRUE(source.ok());
    source.queue({ { "mo_fx", 1.0f }, { "output", 3.0f } });
    source.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
    const std::string good = stateStringIn(source.saveStateText());
    const std::string digits = good.substr(good.find('.') + 1);
    ASSERT_FALSE(digits.empty());

    const auto settings = [](Lv2Instance& fx)
    {
        const auto values = paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText()))));
        return std::make_pair(std::stod(values.at("mo_fx")), std::stod(values.at("output")));
    };

    struct Case
    {
        const char* what;
        std::string text;
        std::size_t claimed; // 0: the true size with its terminator
        bool restores;
    };
    const std::size_t minus1 = static_cast<std::size_t>(-1), minus100 = static_cast<std::size_t>(-100);
    const Case cases[] = {
        { "count -1", "-1." + digits, 0, false },
        { "count -100", "-100." + digits, 0, false },
        { "count 2^31", "2147483648." + digits, 0, false },
        { "count 2^32 + 10", "4294967306." + digits, 0, false },
        { "count larger than the digits hold", std::to_string(digits.size()) + "." + digits, 0, false },
        { "no count", "." + digits, 0, false },
        { "a digit outside the alphabet", good.substr(0, good.size() - 1) + "/", 0, false },
        { "empty", "", 0, false },
        { "host claims -1 bytes", good, minus1, true },
        { "host claims -100 bytes", good, minus100, true },
        { "host claims 2^31 bytes", good, std::size_t(1) << 31, true },
        { "host counts without the terminator", good, good.size(), true },
        { "host claims too few bytes", good, good.size() / 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Lv2Instance fx(world, urids, fs, 256);
        ASSERT_TRUE(fx.ok());
        fx.queue({ { "mo_fx", 3.0f }, { "output", -6.0f } });
        fx.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
        LV2_State_Status status = LV2_STATE_SUCCESS;
        EXPECT_NO_THROW(status = fx.restoreClaiming(c.text, c.claimed != 0 ? c.claimed : c.text.size() + 1));
        EXPECT_EQ(status == LV2_STATE_SUCCESS, c.restores) << status;
        const auto out = fx.process(stereoSine(440.0f, fs, 4800, 0.1f), 256);
        EXPECT_TRUE(ortl::test::allFinite(out.left));
        EXPECT_GT(ortl::test::rms(out.left, 2400), 0.01);
        EXPECT_EQ(settings(fx), c.restores ? std::make_pair(1.0, 3.0) : std::make_pair(3.0, -6.0));
    }
}

// The audio thread neither allocates nor locks. After a first block at the announced
// maximum, run() with blocks of 1 to that maximum, each with 30 patch:Set messages (every
// parameter but the quality, to random values) and a transport position, and blocks with
// reports to write back after a restore, makes no heap call and takes no lock; the values
// arrive (the saved state holds the last ones) and the output stays finite.
TEST_F(Lv2Host, RunMakesNoHeapCallAndTakesNoLock)
{
    constexpr float fs = 48000.0f;
    constexpr int maxBlock = 4096;
    Lv2Instance fx(world, urids, fs, maxBlock);
    ASSERT_TRUE(fx.ok());
    fx.process(stereoSine(440.0f, fs, maxBlock, 0.3f), maxBlock);
    const std::string restorable = fx.saveStateText();

    std::mt19937 random(17);
    const auto noise = [&](std::size_t n)
    {
        std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
        ortl::test::Stereo s(n);
        for (std::size_t i = 0; i < n; ++i)
            s.left[i] = s.right[i] = sample(random);
        return s;
    };
    const std::size_t sizes[] = { 1, 4096, 2, 3, 64, 4095, 1, 257, 4096, 17, 512, 1, 4096, 100, 4096 };
    std::vector<ParamSet> last;
    for (int pass = 0; pass < 4; ++pass)
        for (const auto n : sizes)
        {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", block of " + std::to_string(n));
            std::vector<ParamSet> sets;
            for (const auto& p : parameterTable)
                if (std::string(p.id) != "quality")
                    sets.push_back({ p.id, std::uniform_real_distribution<float>(p.minimum, p.maximum)(random) });
            ASSERT_EQ(sets.size(), 30u);
            fx.queue(sets);
            fx.queueTempo(std::uniform_real_distribution<float>(60.0f, 180.0f)(random));
            const auto counts = fx.countedBlock(noise(n));
            EXPECT_EQ(counts.heap, 0);
            EXPECT_EQ(counts.locks, 0);
            ASSERT_TRUE(ortl::test::allFinite(fx.lastOutput(n).left));
            last = sets;
        }

    // Values changed off the audio thread go back to the host from run(), still without either.
    ASSERT_TRUE(fx.restoreStateText(restorable));
    const auto counts = fx.countedBlock(noise(maxBlock));
    EXPECT_EQ(counts.heap, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_FALSE(fx.reported().empty()) << "the restored values were not reported";

    // The last values the host sent (each parameter's end or start of range) are the ones a saved state holds.
    std::vector<ParamSet> ends;
    for (const auto& set : last)
    {
        const auto& p = *std::find_if(std::begin(parameterTable), std::end(parameterTable),
                                      [&](const ParamDescription& d) { return set.id == d.id; });
        ends.push_back({ set.id, ends.size() % 2 == 0 ? p.maximum : p.minimum });
    }
    fx.queue(ends);
    fx.countedBlock(noise(64));
    const auto values = paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText()))));
    for (const auto& set : ends)
    {
        ASSERT_EQ(values.count(set.id), 1u) << set.id;
        EXPECT_DOUBLE_EQ(std::stod(values.at(set.id)), set.value) << set.id;
    }
}

// The states the state fuzzer once broke the plug-in with (tests/fuzz/regressions: a byte
// for the looper's audio, a byte choosing the way in, even for a state block, odd for the
// framework's LV2 state string, then the state), each handed over as a host does: through
// lilv's state restore, or the state string with its byte count through the plug-in's
// state interface. The host survives it, the plug-in saves no non-finite value afterwards,
// plays a sine on, audible and bounded, and follows a valid OUTPUT again (-12 dB).
TEST_F(Lv2Host, TheFuzzersStatesThroughTheHostsStateRestore)
{
    constexpr float fs = 48000.0f;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ORTL_REGRESSION_DIR))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u) << ORTL_REGRESSION_DIR;

    Lv2Instance source(world, urids, fs, 256);
    ASSERT_TRUE(source.ok());
    const std::string turtle = source.saveStateText();
    const auto in = stereoSine(330.0f, fs, 24000, 0.3f);
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.filename().string());
        std::ifstream stream(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 2u);
        const std::string state = bytes.substr(2);

        Lv2Instance fx(world, urids, fs, 256);
        ASSERT_TRUE(fx.ok());
        fx.queue({ { "mo_on", 0.0f }, { "output", 0.0f } });
        fx.process(in, 256);
        if (bytes[1] % 2 != 0)
            EXPECT_NO_THROW(fx.restoreClaiming(state, state.size() + 1));
        else
            ASSERT_TRUE(fx.restoreStateText(
                withStateString(turtle, encodeStateString(std::vector<uint8_t>(state.begin(), state.end())))));

        fx.queue({ { "output", 0.0f } });
        ortl::test::Stereo out;
        for (int k = 0; k < 4; ++k)
            out = fx.process(in, 256);
        for (const auto& [id, text] :
             paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText())))))
            EXPECT_TRUE(std::isfinite(std::stod(text))) << id << "=\"" << text << "\"";
        EXPECT_TRUE(ortl::test::allFinite(out.left) && ortl::test::allFinite(out.right));
        const double loud = ortl::test::rms(out.left, 12000);
        EXPECT_GT(loud, 0.01);
        EXPECT_LT(ortl::test::peak(out.left), 4.0);

        fx.queue({ { "output", -12.0f } });
        fx.process(in, 256);
        const auto quieter = fx.process(in, 256);
        EXPECT_NEAR(ortl::test::toDb(ortl::test::rms(quieter.left, 12000) / loud), -12.0, 3.0);
    }
}

// The quality set by the host changes the latency the plug-in reports on its latency port:
// the listeners hear of the new value on the message thread (at 30 Hz), so within a second
// the port reads 71 samples at 48 kHz for 4x, and 0 again for Standard.
TEST_F(Lv2Host, QualityFromTheHostReportsItsLatency)
{
    constexpr float fs = 48000.0f;
    Lv2Instance fx(world, urids, fs, 256);
    ASSERT_TRUE(fx.ok());
    const auto latencyAfter = [&](float quality)
    {
        fx.queue({ { "quality", quality } });
        for (int k = 0; k < 100; ++k)
        {
            fx.process(stereoSine(440.0f, fs, 256, 0.1f), 256);
            if (fx.control("latency") == (quality > 0.0f ? 71.0f : 0.0f))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fx.control("latency");
    };
    EXPECT_EQ(latencyAfter(2.0f), 71.0f);
    EXPECT_EQ(latencyAfter(0.0f), 0.0f);
}

// NaN, infinity and -1e30 for OUTPUT or MIX as patch:Set messages: the plug-in plays a sine
// on, finite, audible and bounded (a non-finite value changes nothing, a huge one is held at
// the end of the range), and follows valid OUTPUT values again (0 dB, then -12 dB).
TEST_F(Lv2Host, NonFinitePatchSetValuesForOutputAndMix)
{
    constexpr float fs = 48000.0f;
    const auto in = stereoSine(330.0f, fs, 24000, 0.3f);
    for (const char* id : { "output", "mix" })
        for (const float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), -1e30f })
        {
            SCOPED_TRACE(std::string(id) + " = " + std::to_string(poison));
            Lv2Instance fx(world, urids, fs, 256);
            ASSERT_TRUE(fx.ok());
            fx.queue({ { "mo_on", 0.0f }, { id, poison } });
            ortl::test::Stereo out;
            for (int k = 0; k < 3; ++k)
                out = fx.process(in, 256);
            EXPECT_TRUE(ortl::test::allFinite(out.left) && ortl::test::allFinite(out.right));
            EXPECT_GT(ortl::test::rms(out.left, 12000), 0.01);
            EXPECT_LT(ortl::test::peak(out.left), 4.0);

            fx.queue({ { "output", 0.0f }, { "mix", 1.0f } });
            fx.process(in, 256);
            const double loud = ortl::test::rms(fx.process(in, 256).left, 12000);
            fx.queue({ { "output", -12.0f } });
            fx.process(in, 256);
            EXPECT_NEAR(ortl::test::toDb(ortl::test::rms(fx.process(in, 256).left, 12000) / loud), -12.0, 3.0);
        }
}

struct HostileSamples
{
    const char* what;
    float value; // every sample of the burst; 0: full-scale noise
};

// Hostile samples at every rate and block length a host may use: 20 ms of NaN, infinity,
// 1e30, subnormals, full-scale DC or full-scale noise in the middle of a sine. 50 ms after
// the burst the output is finite, bounded and the sine's again.
TEST_F(Lv2Host, HostileSamplesAtEveryRateAndBlockLength)
{
    const HostileSamples bursts[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+inf", std::numeric_limits<float>::infinity() },
        { "-inf", -std::numeric_limits<float>::infinity() },
        { "1e30", 1e30f },
        { "subnormal", 1e-40f },
        { "full-scale DC", 1.0f },
        { "full-scale noise", 0.0f },
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (const float fs : { 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
        for (const int block : { 1, 64, 4096 })
        {
            Lv2Instance fx(world, urids, fs, block);
            ASSERT_TRUE(fx.ok());
            const auto ms = [fs](double t) { return static_cast<std::size_t>(t * 0.001 * fs); };
            for (const auto& burst : bursts)
            {
                SCOPED_TRACE(std::string(burst.what) + " at " + std::to_string(fs) + " Hz, blocks of " +
                             std::to_string(block));
                auto in = stereoSine(330.0f, fs, ms(block == 1 ? 150 : 400), 0.3f);
                for (std::size_t i = ms(30); i < ms(50); ++i)
                    in.left[i] = in.right[i] = burst.value != 0.0f ? burst.value : noise(random);
                const auto out = fx.process(in, block);
                for (const auto* channel : { &out.left, &out.right })
                {
                    const std::vector<float> after(channel->begin() + static_cast<std::ptrdiff_t>(ms(100)),
                                                   channel->end());
                    EXPECT_TRUE(ortl::test::allFinite(after));
                    EXPECT_LT(ortl::test::peak(after), 4.0);
                    EXPECT_GT(ortl::test::rms(after), 0.01);
                }
            }
        }
}

} // namespace

namespace
{
// The factory presets as the files in resources/presets give them: name and the values set.
std::map<std::string, std::map<std::string, std::string>> presetFiles()
{
    std::map<std::string, std::map<std::string, std::string>> presets;
    for (const auto& entry : std::filesystem::directory_iterator(ORTL_PRESET_DIR))
    {
        if (entry.path().extension() != ".xml")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const auto xml = text.str();
        const std::string key = "OrloTesselPreset name=\"";
        const auto at = xml.find(key);
        if (at == std::string::npos)
            continue;
        const auto end = xml.find('"', at + key.size());
        presets[xml.substr(at + key.size(), end - at - key.size())] = paramValuesIn(xml);
    }
    return presets;
}

// Every LV2 preset of the bundle carries a factory preset's name; a host that loads it gets
// the values its file lists, and the values of a new instance elsewhere, as the processor's
// program change gives them.
TEST_F(Lv2Host, EveryPresetLoadsTheValuesOfItsFactoryPreset)
{
    const auto files = presetFiles();
    ASSERT_GE(files.size(), 15u) << ORTL_PRESET_DIR;

    Lv2Instance fresh(world, urids, 48000.0f, 256);
    ASSERT_TRUE(fresh.ok());
    const auto defaults = paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fresh.saveStateText()))));
    ASSERT_GE(defaults.size(), 30u);

    LilvNode* presetClass = world.uri(LV2_PRESETS__Preset);
    LilvNode* label = world.uri(LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(world.plugin, presetClass);
    std::set<std::string> seen;
    LILV_FOREACH(nodes, it, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        lilv_world_load_resource(world.world, preset);
        LilvNodes* labels = lilv_world_find_nodes(world.world, preset, label, nullptr);
        ASSERT_EQ(lilv_nodes_size(labels), 1u) << lilv_node_as_uri(preset);
        const std::string name = lilv_node_as_string(lilv_nodes_get_first(labels));
        lilv_nodes_free(labels);
        seen.insert(name);

        Lv2Instance fx(world, urids, 48000.0f, 256);
        ASSERT_TRUE(fx.ok());
        fx.queue({ { "mix", 0.3f }, { "tx_on", 1.0f } }); // a changed instance first
        fx.process(stereoSine(440.0f, 48000.0f, 256, 0.1f), 256);
        ASSERT_TRUE(fx.restorePreset(preset)) << name;
        const auto values = paramValuesIn(xmlOfStateBlock(decodeStateString(stateStringIn(fx.saveStateText()))));

        const auto file = files.find(name);
        if (name != "Default")
        {
            ASSERT_NE(file, files.end()) << "an LV2 preset named \"" << name << "\" without a file";
        }
        const auto& listed = name == "Default" ? std::map<std::string, std::string>() : file->second;
        for (const auto& [id, value] : defaults)
        {
            const auto set = listed.find(id);
            const double expected = std::stod(set != listed.end() ? set->second : value);
            ASSERT_EQ(values.count(id), 1u) << name << ": " << id;
            EXPECT_NEAR(std::stod(values.at(id)), expected, 1e-5) << name << ": " << id;
        }
    }
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);

    EXPECT_EQ(seen.size(), files.size() + 1) << "one LV2 preset per file, and Default";
    EXPECT_EQ(seen.count("Default"), 1u);
    for (const auto& [name, values] : files)
        EXPECT_EQ(seen.count(name), 1u) << name;
}
} // namespace
