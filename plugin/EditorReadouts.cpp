// The 30 Hz refresh: effect selection, descriptions, value read-outs, tempo,
// capture state, gesture indicators and the panel key that repaints the
// background. Texts are set without notification; nothing repaints unless it changed.
#include "PluginEditor.h"

#include "PluginProcessor.h"

#include "effects/Diffusion.h"
#include "effects/Movement.h"
#include "engine/Types.h"

#include <cmath>

juce::String effectDescription(int m, int fx)
{
    // Five texts per module, in the same sequence as the effect names in engine/Types.cpp; both
    // tables must change together. The texts stay plain ASCII, with an apostrophe for an accent,
    // because juce::String expects that from a char pointer.
    static const char* const texts[20] = {
        "Overdrive valvolare con i suoi punti dolci. TILT = tono.",
        "Preamp: EQ, compressione e saturazione leggera. Fa suonare tutto meglio.",
        "Fuzz vintage, da tondo e morbido a cassa sfondata (TILT a destra).",
        "Fuzz a filtro risonante: da note che cantano a stab da synth.",
        "Volume in crescendo a ogni nota. AMOUNT = tempi, SENSITIVITY = soglia.",
        "Doppia traccia stereo. RATE = distanza della doppia, DRIFT = scivolate.",
        "Vibrato. DRIFT lo trasforma in wow da nastro e allarga lo stereo.",
        "Phaser vintage da 2 a 12 stadi. DRIFT lo sporca.",
        "Tremolo: da fremito morbido a taglio a onda quadra.",
        "Pitch da -1 a +1 ottava (RATE). DRIFT = lo-fi, bit e campioni ridotti.",
        "Ritardo analogico a secchiello. AMOUNT al massimo = autooscillazione.",
        "Eco a nastro consumato. DRIFT = wow, buchi e nastro stanco.",
        "Riverbero: da stanza piccola a nuvola infinita. AMOUNT = quantita'.",
        "Delay a frammenti che si ripetono. Muovi TIME per rimescolare.",
        "Ritardo al contrario. TIME = velocita' e intonazione, -1 / +1 ottava.",
        "Filtro: tilt, passa-basso o passa-alto (sotto). AMOUNT = taglio.",
        "Compressore pesante: tutto incollato, vicino al massimo diventa overdrive.",
        "Registratore a cassetta: saturazione, wow, flutter e fruscio.",
        "Cassetta rotta: cali d'intonazione, tremolii e modulazioni.",
        "Disturbi radio e telefonici che sciolgono il suono. AMOUNT = tipo.",
    };

    // The effect choice may hold any index the host sends; keep the lookup inside the table.
    return texts[juce::jlimit(0, 3, m) * 5 + juce::jlimit(0, 4, fx)];
}

namespace
{
juce::String tiltText(float v)
{
    // Distance from the centre on a scale of 0 to 100: v = 0.25 reads "scuro 50 %". Anything that
    // rounds below 4 counts as neutral, so 0.51, which gives 2, still reads "neutro".
    const auto p = juce::roundToInt(std::abs(v - 0.5f) * 200.0f);

    if (p < 4)
        return "neutro";

    return (v < 0.5f ? "scuro " : "brillante ") + juce::String(p) + " %";
}

juce::String rateText(int fx, float v, bool sync)
{
    // Doubler and Pitch are handled before the sync test, so their read-outs stay in ms and
    // semitones with sync on.
    if (fx == 0) // Doubler: the delay of the double
        return juce::String(juce::roundToInt(1000.0f * ortl::doublerDelaySeconds(v))) + " ms";

    if (fx == 4) // Pitch: adding zero turns a snapped -0 into 0
        return juce::String(ortl::pitchSemitones(v) + 0.0f, 1) + " st";

    if (sync)
        return ortl::syncLabel(v, true);

    return juce::String(ortl::modulationRateHz(v, false, 0.0), 2) + " Hz";
}

juce::String timeText(int fx, float v, bool sync)
{
    if (fx == 2) // Space: room size, never synchronised
        return juce::String(juce::roundToInt(v * 100.0f)) + " %";

    if (fx == 4) // Reverse: playback speed in octaves
    {
        const auto x = ortl::reverseOctaves(v);
        // Negative numbers bring their own sign, so only the plus is added: 1 reads "+1.00 ott".
        return (x > 0.0f ? "+" : "") + juce::String(x, 2) + " ott";
    }

    if (sync)
        return ortl::syncLabel(v, false);

    // Space and Reverse have returned above, which leaves 0, 1 and 3; whatever is neither 0 nor 1
    // takes the Collage law.
    const auto& law = fx == 0 ? ortl::cascadeTime : fx == 1 ? ortl::reelsTime : ortl::collageTime;
    return juce::String(juce::roundToInt(1000.0f * law.seconds(v, false, 0.0))) + " ms";
}
} // namespace

// Modules 0 and 1 have their own rules and any other index gets the time rule. The timer calls
// this for modules 0 to 2 only.
juce::String firstKnobText(int m, int fx, float v, bool sync)
{
    if (m == 0)
        return tiltText(v);

    if (m == 1)
        return rateText(fx, v, sync);

    return timeText(fx, v, sync);
}

juce::String bpmText(double bpm)
{
    return juce::String(bpm, 1) + " BPM";
}

juce::String captureLevelText(int captureState, const juce::String& knobText)
{
    switch (captureState)
    {
        case ortl::CaptureState::recording: return "rec  " + knobText;
        case ortl::CaptureState::pad: return "pad  " + knobText;
        case ortl::CaptureState::loop: return "loop  " + knobText;
        // An idle looper, or a state not listed above, shows the level without a prefix.
        default: return knobText;
    }
}

namespace
{
void showText(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
}

// The knob's current value in its parameter's own text rule.
juce::String knobText(TesselKnob& knob)
{
    // Asking the knob itself keeps the read-out in step with whatever text rule it has been given.
    return knob.getTextFromValue(knob.getValue());
}

void showValue(juce::Label& label, TesselKnob& knob)
{
    showText(label, knobText(knob));
}
} // namespace

// Polls instead of listening: each tick reads the current parameters, looper state and lanes
// again, so changes from the host, the mouse or the audio side show up by the same path. Controls
// are set without notification, so a refresh isn't taken for a user's edit.
void TesselEditor::timerCallback()
{
    int textureFx = 0;

    for (int m = 0; m < 4; ++m)
    {
        auto& ui = mods[(size_t)m];
        const auto prefix = TesselIDs::modPrefix(m);
        const auto fx = juce::roundToInt(raw(prefix + "_fx"));

        // Exactly the button matching the index lights up; an index outside the row leaves them
        // all off, while the description clamps it.
        for (int i = 0; i < ui.effectButtons.size(); ++i)
            ui.effectButtons[i]->setToggleState(i == fx, juce::dontSendNotification);

        showText(ui.desc, effectDescription(m, fx));

        // Module 3 is left out: its first and second knob read-outs are not refreshed here.
        if (m < 3)
        {
            showText(ui.k1Value, firstKnobText(m, fx, raw(prefix + "_k1"), raw("sync") > 0.5f));
            showValue(ui.k2Value, ui.k2);
        }

        showValue(ui.amountValue, ui.amount);
        showValue(ui.volValue, ui.vol);

        // Kept for the filter buttons below, which depend on the last module's effect.
        if (m == 3)
            textureFx = fx;
    }

    const auto filterMode = juce::roundToInt(raw("filterMode"));
    for (int j = 0; j < filterButtons.size(); ++j)
    {
        filterButtons[j]->setToggleState(j == filterMode, juce::dontSendNotification);
        filterButtons[j]->setAlpha(textureFx == 0 ? 1.0f : 0.45f); // dimmed unless Filter is selected
    }

    showValue(mixValue, mixKnob);
    showValue(outputValue, outputKnob);
    showText(bpmLabel, bpmText(proc.hostBpm.load()));

    showText(capLevelTitle, "LIVELLO");
    showText(capLevelValue, captureLevelText(proc.engine.capture().state(), knobText(capLevelKnob)));

    for (auto* knob : laneKnobs)
    {
        const auto& lane = proc.lanes[(size_t)knob->lane];
        const auto g = lane.value.load();
        const auto recording = lane.state.load() == ortl::LaneState::recording;

        auto& props = knob->getProperties();
        // A knob without a stored value counts as -1, so a lane value in 0..1 is stored and
        // painted on the first tick.
        const auto old = props.contains("gest") ? (float)props["gest"] : -1.0f;
        const auto oldRec = props.contains("rec") && (bool)props["rec"];

        // The comparison is with the last value painted, not the last tick's, so slow movement
        // still gets through. Steps of 0.0015 are skipped once and painted at the second, when the
        // gap is 0.003. A change of recording state repaints whatever the value.
        if (std::abs(old - g) > 0.002f || oldRec != recording)
        {
            props.set("gest", (double)g);
            props.set("rec", recording);
            knob->repaint();
        }
    }

    recButton.setToggleState(proc.recArmed.load(), juce::dontSendNotification);
    prePostButton.setButtonText(prePostButton.getToggleState() ? "PRE" : "POST");

    // Packs what the background shows into one number: the order times 16 plus four on bits,
    // module 0 highest. Order 2 with modules 0 and 3 on gives 32 + 8 + 1 = 41. The bits reach 15
    // at most, so two different panels can't share a key. Anything else the background comes to
    // depend on has to enter the key too, or it won't repaint.
    auto key = juce::roundToInt(raw("order")) * 16;
    for (int m = 0; m < 4; ++m)
        key += (mods[(size_t)m].onButton.getToggleState() ? 1 : 0) << (3 - m);

    if (key != lastPanelKey)
    {
        // Stored before the repaint request, so the whole background is painted once per change
        // and not on every tick.
        lastPanelKey = key;
        content.repaint();
    }
}
