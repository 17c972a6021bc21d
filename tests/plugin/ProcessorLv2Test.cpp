// The LV2 bundle in an offline host built on lilv, the reference LV2 host
// library: it instantiates the plug-in by its URI with the features JUCE's
// wrapper requires (urid:map, options, bounded block length), renders a WAV
// file, and saves and restores state through lilv's state functions.
#include "ProcessorTestSupport.h"

#include "tests/support/Signal.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace
{

using namespace ortl::test;

constexpr const char* pluginUri = "https://orlo.studio/plugins/tessel";
constexpr const char* stateProperty = "https://orlo.studio/plugins/tessel:StateString";
constexpr double rate = 48000.0;
constexpr int block = 256;

// The host's URI table for urid:map and urid:unmap.
struct Urids
{
    std::vector<std::string> uris;

    LV2_URID map(const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    const char* unmap(LV2_URID urid) const
    {
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }
};

// A patch:Set the host sends before the first block: a parameter and its value as a float or a
// boolean atom, in an atom:Object or an atom:Blank, for the plug-in or another subject.
struct PatchSet
{
    const char* id;
    float value;
    bool boolean = false;
    bool blank = false;
    const char* subject = nullptr;
};

// How the host runs the instance: the patch:Set messages of the first block, the ports it
// leaves unconnected, what its output buffers hold before each block.
struct HostRun
{
    std::vector<PatchSet> sets;
    bool enabledPort = true;
    bool inputPorts = true;
    float staleOutput = 0.0f;
};

class Lv2Host
{
public:
    Lv2Host()
    {
        mapData = { &urids, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Urids*>(h)->map(uri); } };
        unmapData = { &urids, [](LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<Urids*>(h)->unmap(u); } };

        const auto intType = urids.map(LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__minBlockLength),
                       sizeof(int32_t),      intType, &minBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(int32_t),      intType, &maxBlock };
        options[2] = { LV2_OPTIONS_INSTANCE,       0,          urids.map(LV2_PARAMETERS__sampleRate), sizeof(float),
                       urids.map(LV2_ATOM__Float), &sampleRate };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        mapFeature = { LV2_URID__map, &mapData };
        unmapFeature = { LV2_URID__unmap, &unmapData };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        world = lilv_world_new();
        const std::string bundleDir = std::string(ORTL_LV2_BUNDLE) + "/";
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, bundleDir.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, pluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }

    ~Lv2Host() { lilv_world_free(world); }

    LilvInstance* instantiate() { return lilv_plugin_instantiate(plugin, rate, features.data()); }

    // Runs the instance over a stereo signal block by block, the atom ports given empty sequences
    // (the first one the patch:Set messages); the parameters the plug-in reports with patch:Set
    // are collected in `reported`.
    Stereo render(LilvInstance* instance, const std::vector<float>& left, const std::vector<float>& right,
                  const HostRun& run = {})
    {
        const auto n = left.size();
        Stereo out(n);
        std::vector<float> inL(block), inR(block), outL(block), outR(block);
        float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
        alignas(8) std::uint8_t atomIn[1024] {};
        alignas(8) std::uint8_t atomOut[8192] {};
        lilv_instance_connect_port(instance, 0, run.inputPorts ? inL.data() : nullptr);
        lilv_instance_connect_port(instance, 1, run.inputPorts ? inR.data() : nullptr);
        lilv_instance_connect_port(instance, 2, outL.data());
        lilv_instance_connect_port(instance, 3, outR.data());
        lilv_instance_connect_port(instance, 4, atomIn);
        lilv_instance_connect_port(instance, 5, atomOut);
        lilv_instance_connect_port(instance, 6, &latency);
        lilv_instance_connect_port(instance, 7, &freeWheeling);
        lilv_instance_connect_port(instance, 8, run.enabledPort ? &enabled : nullptr);

        for (std::size_t start = 0; start < n; start += block)
        {
            const auto count = std::min<std::size_t>(block, n - start);
            LV2_Atom_Forge forge;
            lv2_atom_forge_init(&forge, &mapData);
            lv2_atom_forge_set_buffer(&forge, atomIn, sizeof(atomIn));
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head(&forge, &sequence, 0);
            for (const auto& set : start == 0 ? run.sets : std::vector<PatchSet> {})
            {
                const auto property = std::string(pluginUri) + ":" + set.id;
                lv2_atom_forge_frame_time(&forge, 0);
                LV2_Atom_Forge_Frame object;
                const auto ref = lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_PATCH__Set));
                if (set.blank)
                    lv2_atom_forge_deref(&forge, ref)->type = urids.map(LV2_ATOM__Blank);
                if (set.subject != nullptr)
                {
                    lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__subject));
                    lv2_atom_forge_urid(&forge, urids.map(set.subject));
                }
                lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, urids.map(property.c_str()));
                lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
                if (set.boolean)
                    lv2_atom_forge_bool(&forge, set.value != 0.0f);
                else
                    lv2_atom_forge_float(&forge, set.value);
                lv2_atom_forge_pop(&forge, &object);
            }
            lv2_atom_forge_pop(&forge, &sequence);
            auto* seqOut = reinterpret_cast<LV2_Atom_Sequence*>(atomOut);
            seqOut->atom.size = sizeof(atomOut) - sizeof(LV2_Atom);
            seqOut->atom.type = urids.map(LV2_ATOM__Chunk);

            std::copy(left.begin() + static_cast<long>(start), left.begin() + static_cast<long>(start + count),
                      inL.begin());
            std::copy(right.begin() + static_cast<long>(start), right.begin() + static_cast<long>(start + count),
                      inR.begin());
            std::fill(outL.begin(), outL.end(), run.staleOutput);
            std::fill(outR.begin(), outR.end(), run.staleOutput);
            lilv_instance_run(instance, static_cast<uint32_t>(count));
            LV2_ATOM_SEQUENCE_FOREACH(seqOut, event)
            {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
                const LV2_Atom* property = nullptr;
                if (event->body.type != urids.map(LV2_ATOM__Object) || object->body.otype != urids.map(LV2_PATCH__Set))
                    continue;
                lv2_atom_object_get(object, urids.map(LV2_PATCH__property), &property, 0);
                if (property != nullptr && property->type == urids.map(LV2_ATOM__URID))
                    reported.emplace_back(urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body));
            }
            std::copy(outL.begin(), outL.begin() + static_cast<long>(count),
                      out.left.begin() + static_cast<long>(start));
            std::copy(outR.begin(), outR.begin() + static_cast<long>(count),
                      out.right.begin() + static_cast<long>(start));
        }
        return out;
    }

    // The instance's state as Turtle text, through lilv.
    std::string saveState(LilvInstance* instance)
    {
        LilvState* state =
            lilv_state_new_from_instance(plugin, instance, &mapData, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        if (state == nullptr)
            return {};
        char* text = lilv_state_to_string(world, &mapData, &unmapData, state, "urn:orlo:test:saved", nullptr);
        std::string result = text != nullptr ? text : "";
        lilv_free(text);
        lilv_state_free(state);
        return result;
    }

    bool restoreState(LilvInstance* instance, const std::string& turtle)
    {
        LilvState* state = lilv_state_new_from_string(world, &mapData, turtle.c_str());
        if (state == nullptr)
            return false;
        lilv_state_restore(state, instance, nullptr, nullptr, 0, features.data());
        lilv_state_free(state);
        return true;
    }

    // The state interface's restore with a state string the host hands back as it is, and its status.
    LV2_State_Status restoreStateString(LilvInstance* instance, const std::string& text)
    {
        struct Retrieval
        {
            std::string text;
            LV2_URID key, string;
        } retrieval { text, urids.map(stateProperty), urids.map(LV2_ATOM__String) };
        const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                 uint32_t* flags) -> const void*
        {
            const auto& r = *static_cast<const Retrieval*>(handle);
            if (key != r.key)
                return nullptr;
            *size = r.text.size() + 1;
            *type = r.string;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return r.text.c_str();
        };
        const auto* state =
            static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        if (state == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;
        return state->restore(lilv_instance_get_handle(instance), retrieve, &retrieval, 0, features.data());
    }

    const LilvPlugin* plugin = nullptr;
    std::vector<std::string> reported; // the parameters' URIs in the plug-in's patch:Set messages

private:
    Urids urids;
    LV2_URID_Map mapData {};
    LV2_URID_Unmap unmapData {};
    int32_t minBlock = 1, maxBlock = block;
    float sampleRate = static_cast<float>(rate);
    LV2_Options_Option options[4] {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LilvWorld* world = nullptr;
};

// A state document in lilv's own form carrying a processor state block.
std::string turtleFor(TesselProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return std::string("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                       "<urn:orlo:test:quiet>\n"
                       "\ta pset:Preset ;\n"
                       "\tlv2:appliesTo <") +
           pluginUri + "> ;\n\tstate:state [\n\t\t<" + stateProperty + "> \"" + block.toBase64Encoding().toStdString() +
           "\"\n\t] .\n";
}

void writeWav(const juce::File& file, const Stereo& s)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    const float* channels[] = { s.left.data(), s.right.data() };
    ASSERT_TRUE(writer->writeFromFloatArrays(channels, 2, static_cast<int>(s.size())));
}

Stereo readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return Stereo();
    juce::AudioBuffer<float> buffer(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    Stereo s(static_cast<std::size_t>(buffer.getNumSamples()));
    std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples(), s.left.begin());
    std::copy(buffer.getReadPointer(1), buffer.getReadPointer(1) + buffer.getNumSamples(), s.right.begin());
    return s;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, static_cast<double>(std::fabs(a[i] - b[i])));
    return d;
}

std::vector<float> testSignal()
{
    auto s = sine(196.0f, static_cast<float>(rate), 48000 * 2, 0.35f);
    const auto t = sine(1180.0f, static_cast<float>(rate), s.size(), 0.1f);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = (s[i] + t[i]) * (i < 48000 ? 1.0f : 0.0f); // one second of sound, then silence for the tail
    return s;
}

// The processor block inside a state lilv saved, restored into a processor.
bool restoreSaved(TesselProcessor& proc, const std::string& turtle)
{
    const auto start = turtle.find(std::string(stateProperty) + "> \"");
    if (start == std::string::npos)
        return false;
    const auto from = start + std::strlen(stateProperty) + 3;
    juce::MemoryBlock stateBlock;
    if (!stateBlock.fromBase64Encoding(turtle.substr(from, turtle.find('"', from) - from)))
        return false;
    proc.setStateInformation(stateBlock.getData(), static_cast<int>(stateBlock.getSize()));
    return true;
}

TEST(ProcessorLv2Test, TheBundleDescribesThePlugin)
{
    Lv2Host host;
    ASSERT_NE(host.plugin, nullptr) << "no plug-in " << pluginUri << " in " << ORTL_LV2_BUNDLE;
    LilvNode* name = lilv_plugin_get_name(host.plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Orlo-Tessel");
    lilv_node_free(name);
    EXPECT_EQ(lilv_plugin_get_num_ports(host.plugin), 9u);
}

TEST(ProcessorLv2Test, RendersAWavAsTheDefaultSettingsSay)
{
    Lv2Host host;
    ASSERT_NE(host.plugin, nullptr);
    LilvInstance* instance = host.instantiate();
    ASSERT_NE(instance, nullptr);
    lilv_instance_activate(instance);

    const auto in = testSignal();
    // In the temporary folder, removed when the test ends: nothing is left where the test runs.
    const juce::TemporaryFile inTemp(".wav"), outTemp(".wav");
    const auto inFile = inTemp.getFile();
    const auto outFile = outTemp.getFile();
    Stereo input(in.size());
    input.left = input.right = in;
    writeWav(inFile, input);

    const auto source = readWav(inFile);
    ASSERT_EQ(source.size(), in.size());
    writeWav(outFile, host.render(instance, source.left, source.right));
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    const auto rendered = readWav(outFile);
    ASSERT_EQ(rendered.size(), in.size());
    ASSERT_TRUE(allFinite(rendered.left));
    ASSERT_TRUE(allFinite(rendered.right));

    // The same processor in this process, with its defaults and the same blocks.
    TesselProcessor reference;
    reference.prepareToPlay(rate, block);
    const auto expected = processChannels(reference, { in, in }, block);
    EXPECT_LT(maxDifference(rendered.left, expected[0]), 1e-6);
    EXPECT_LT(maxDifference(rendered.right, expected[1]), 1e-6);

    // Drive, Doubler and Space at full mix: changed, stereo, and the reverb rings on after the input stops.
    EXPECT_GT(maxDifference(rendered.left, in), 0.05);
    EXPECT_GT(maxDifference(rendered.left, rendered.right), 1e-3);
    EXPECT_GT(rms(rendered.left, 48000 + 2400, 48000 + 24000), 1e-3);
}

TEST(ProcessorLv2Test, SavesAndRestoresStateThroughLilv)
{
    Lv2Host host;
    ASSERT_NE(host.plugin, nullptr);
    const auto in = testSignal();

    // A state made by the processor: mix 0 and -6 dB, so the output is the input at half level.
    TesselProcessor quiet;
    setParam(quiet, "mix", 0.0f);
    setParam(quiet, "output", -6.0f);
    for (int k = 0; k < 4; ++k)
        quiet.lanes[5].data[static_cast<size_t>(k)] = 0.25f * static_cast<float>(k);
    quiet.lanes[5].recordedBpm = 120.0;
    quiet.lanes[5].length.store(4);
    quiet.lanes[5].state.store(ortl::LaneState::playing);

    LilvInstance* restored = host.instantiate();
    ASSERT_NE(restored, nullptr);
    ASSERT_TRUE(host.restoreState(restored, turtleFor(quiet)));
    lilv_instance_activate(restored);
    const auto out = host.render(restored, in, in);
    const float gain = std::pow(10.0f, -6.0f * 0.05f);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out.left[i], in[i] * gain, 1e-5f) << i;

    // Saved again by lilv, the state carries the processor block and restores into a new instance.
    const auto saved = host.saveState(restored);
    EXPECT_NE(saved.find(stateProperty), std::string::npos);
    lilv_instance_deactivate(restored);
    lilv_instance_free(restored);

    LilvInstance* again = host.instantiate();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(host.restoreState(again, saved));
    lilv_instance_activate(again);
    const auto out2 = host.render(again, in, in);
    EXPECT_EQ(maxDifference(out2.left, out.left), 0.0);

    // And the gesture came along: the state saved now holds lane 5's four values.
    const auto savedAgain = host.saveState(again);
    lilv_instance_deactivate(again);
    lilv_instance_free(again);

    TesselProcessor check;
    ASSERT_TRUE(restoreSaved(check, savedAgain));
    EXPECT_EQ(check.lanes[5].length.load(), 4);
    EXPECT_FLOAT_EQ(check.lanes[5].data[3], 0.75f);
    EXPECT_NEAR(ortl::test::raw(check, "output"), -6.0f, 1e-4f);
}

// A patch:Set carries a float or a boolean atom (a host sends a switch as either) in an object or
// a blank; a non-finite value, or one for another subject, changes nothing, not even the parameter
// a later save reads; and what the host set is not sent back to it.
TEST(ProcessorLv2Test, PatchSetTakesFloatsAndBooleansButNoNonFiniteValue)
{
    Lv2Host host;
    ASSERT_NE(host.plugin, nullptr);
    LilvInstance* instance = host.instantiate();
    ASSERT_NE(instance, nullptr);
    lilv_instance_activate(instance);
    const auto in = sine(440.0f, static_cast<float>(rate), 4 * block, 0.2f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    HostRun run;
    run.sets = { { "output", -6.0f },
                 { "sync", 1.0f, true },
                 { "capPre", 1.0f, true },
                 { "output", nan },
                 { "mix", 0.25f, false, true },
                 { "mix", inf },
                 { "mix", 0.75f, false, false, "urn:orlo:test:another-plugin" } };
    host.render(instance, in, in, run);
    const auto saved = host.saveState(instance);
    host.reported.clear();
    host.render(instance, in, in);
    EXPECT_EQ(host.reported.size(), 0u) << (host.reported.empty() ? "" : host.reported.front());
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    TesselProcessor check;
    ASSERT_TRUE(restoreSaved(check, saved));
    EXPECT_NEAR(raw(check, "output"), -6.0f, 1e-4f);
    EXPECT_NEAR(raw(check, "mix"), 0.25f, 1e-6f);
    EXPECT_EQ(raw(check, "sync"), 1.0f);
    EXPECT_EQ(raw(check, "capPre"), 1.0f);
}

// A host that leaves the enabled port unconnected runs the effects (the port's default is on):
// the output is the one with the port at 1, sample for sample.
TEST(ProcessorLv2Test, WithoutTheEnabledPortTheEffectsRun)
{
    Lv2Host host;
    ASSERT_NE(host.plugin, nullptr);
    const auto in = sine(330.0f, static_cast<float>(rate), 8 * block, 0.3f);
    Stereo outs[2];
    for (const bool connected : { true, false })
    {
        LilvInstance* instance = host.instantiate();
        ASSERT_NE(instance, nullptr);
        lilv_instance_activate(instance);
        HostRun run;
        run.enabledPort = connected;
        outs[connected ? 0 : 1] = host.render(instance, in, in, run);
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    EXPECT_GT(maxDifference(outs[0].left, in), 0.05);
    EXPECT_EQ(maxDifference(outs[1].left, outs[0].left), 0.0);
    EXPECT_EQ(maxDifference(outs[1].right, outs[0].right), 0.0);
}

// An input port the host leaves unconnected is silence, whatever the output buffers held before.
TEST(ProcessorLv2Test, AnUnconnectedInputIsSilence)
{
    Lv2Host host;
    ASSERT_NE(host.plugin, nullptr);
    LilvInstance* instance = host.instantiate();
    ASSERT_NE(instance, nullptr);
    lilv_instance_activate(instance);
    HostRun run;
    run.inputPorts = false;
    run.staleOutput = 0.5f;
    const std::vector<float> unused(8 * block, 0.0f);
    const auto out = host.render(instance, unused, unused, run);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    EXPECT_LT(peak(out.left), 1e-6);
    EXPECT_LT(peak(out.right), 1e-6);
}

// The state interface reports a state string it refuses, and restores a good one.
TEST(ProcessorLv2Test, ARefusedStateStringIsReported)
{
    Lv2Host host;
    ASSERT_NE(host.plugin, nullptr);
    LilvInstance* instance = host.instantiate();
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(host.restoreStateString(instance, "12.AB"), LV2_STATE_SUCCESS);
    EXPECT_NE(host.restoreStateString(instance, "not a state"), LV2_STATE_SUCCESS);

    TesselProcessor quiet;
    setParam(quiet, "output", -9.0f);
    juce::MemoryBlock state;
    quiet.getStateInformation(state);
    EXPECT_EQ(host.restoreStateString(instance, state.toBase64Encoding().toStdString()), LV2_STATE_SUCCESS);
    TesselProcessor check;
    ASSERT_TRUE(restoreSaved(check, host.saveState(instance)));
    EXPECT_NEAR(raw(check, "output"), -9.0f, 1e-4f);
    lilv_instance_free(instance);
}

} // namespace
