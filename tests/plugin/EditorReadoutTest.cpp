// The refresh timer: every read-out rule on the real editor, the effect and
// filter toggles, tempo, capture state, gesture indicators, and repaints only
// on the documented triggers.
#include "EditorTestSupport.h"

using namespace editortest;

namespace
{
// One expected read-out of a module's first knob: `text` is the whole label for raw knob position
// `value` (0 to 1) with effect `fx` chosen and tempo sync as given.
struct K1Case
{
    int module;
    int fx;
    bool sync;
    float value;
    const char* text;
};

const K1Case k1Cases[] = {
    { 0, 0, false, 0.5f, "neutro" },
    { 0, 2, false, 0.517f, "neutro" },
    { 0, 4, false, 0.483f, "neutro" },
    { 0, 3, false, 0.48f, "scuro 4 %" },
    { 0, 1, true, 0.0f, "scuro 100 %" },
    { 0, 0, false, 1.0f, "brillante 100 %" },
    { 0, 0, false, 0.52f, "brillante 4 %" },
    { 1, 0, false, 0.0f, "8 ms" },
    { 1, 0, false, 1.0f, "63 ms" },
    { 1, 0, true, 1.0f, "63 ms" },
    { 1, 4, false, 0.75f, "6.0 st" },
    { 1, 4, false, 0.505f, "0.0 st" },
    { 1, 4, false, 0.495f, "0.0 st" },
    { 1, 4, false, 0.51f, "0.2 st" },
    { 1, 4, false, 0.0f, "-12.0 st" },
    { 1, 4, true, 1.0f, "12.0 st" },
    { 1, 1, false, 0.0f, "0.10 Hz" },
    { 1, 2, false, 1.0f, "12.00 Hz" },
    { 1, 3, false, 0.5f, "1.10 Hz" },
    { 1, 1, true, 1.0f, "1/32" },
    { 1, 3, true, 0.0f, "4/1" },
    { 2, 0, false, 0.0f, "30 ms" },
    { 2, 0, false, 1.0f, "750 ms" },
    { 2, 1, false, 0.0f, "60 ms" },
    { 2, 1, false, 0.5f, "268 ms" },
    { 2, 1, false, 1.0f, "1200 ms" },
    { 2, 3, false, 0.0f, "20 ms" },
    { 2, 3, false, 1.0f, "1500 ms" },
    { 2, 0, true, 1.0f, "1/1" },
    { 2, 3, true, 0.0f, "1/32" },
    { 2, 2, false, 0.333f, "33 %" },
    { 2, 2, false, 1.0f, "100 %" },
    { 2, 2, false, 0.678f, "68 %" },
    { 2, 2, false, 0.996f, "100 %" },
    { 2, 2, true, 0.333f, "33 %" },
    { 2, 4, false, 0.52f, "0.00 ott" },
    { 2, 4, false, 1.0f, "+1.00 ott" },
    { 2, 4, false, 0.0f, "-1.00 ott" },
    { 2, 4, true, 0.75f, "+0.50 ott" },
};
} // namespace

using EditorReadout = EditorFixture;

// No tick is called here, so the values checked below can only come from the construction of the
// editor.
TEST_F(EditorReadout, TheRefreshRunsAt30HzAndHasRunBeforeTheFirstPaint)
{
    EXPECT_TRUE(editor->isTimerRunning());
    // The interval is a whole number of milliseconds, so 30 Hz becomes 33 ms, or about 30.3 calls
    // a second.
    EXPECT_EQ(editor->getTimerInterval(), 33);

    // The constructor's own tick has filled the read-outs and taken the panel key.
    EXPECT_EQ(editor->mods[1].k1Value.getText(), "27 ms");
    EXPECT_EQ(editor->mods[0].volValue.getText(), "0.0 dB");
    EXPECT_EQ(editor->capLevelValue.getText(), "80 %");
    EXPECT_TRUE(editor->mods[2].effectButtons[2]->getToggleState());
    // The key packs what the painted background depends on: the order times 16, plus one bit for
    // each module switch, from 8 for module 0 down to 1 for module 3. At the start the order is 0
    // and TEXTURE is off, which gives 14.
    EXPECT_EQ(editor->lastPanelKey, 8 + 4 + 2);
}

TEST_F(EditorReadout, FirstKnobTextsFollowTheSelectedEffect)
{
    // The parameters keep their values from one row to the next, so each row sets effect, sync and
    // knob anew before its tick; a sync left on would otherwise turn the next row's milliseconds
    // into a note value.
    for (const auto& c : k1Cases)
    {
        const auto p = TesselIDs::modPrefix(c.module);
        set(p + "_fx", (float)c.fx);
        set("sync", c.sync ? 1.0f : 0.0f);
        set(p + "_k1", c.value);
        tick();
        EXPECT_EQ(editor->mods[(size_t)c.module].k1Value.getText(), juce::String(c.text))
            << "module " << c.module << " fx " << c.fx << " sync " << c.sync << " v " << c.value;
        // The free function must give the same text as the label, which ties the table to both the
        // formatting and the path through the timer.
        EXPECT_EQ(firstKnobText(c.module, c.fx, c.value, c.sync), juce::String(c.text));
    }
}

TEST_F(EditorReadout, KnobValuesUseTheParametersOwnTexts)
{
    // Start values first, before any parameter is set.
    tick();
    EXPECT_EQ(editor->mods[0].amountValue.getText(), "35 %");
    EXPECT_EQ(editor->mods[0].k2Value.getText(), "50 %");
    EXPECT_EQ(editor->mods[1].k2Value.getText(), "15 %");
    EXPECT_EQ(editor->mods[3].amountValue.getText(), "45 %");
    EXPECT_EQ(editor->mods[2].volValue.getText(), "0.0 dB");
    EXPECT_EQ(editor->mixValue.getText(), "100 %");
    EXPECT_EQ(editor->outputValue.getText(), "0.0 dB");
    // Module 3 shows no text for its first knob, so its label stays empty even after a tick.
    EXPECT_TRUE(editor->mods[3].k1Value.getText().isEmpty());

    set("di_vol", 1.0f);
    set("output", -24.0f);
    set("mix", 0.25f);
    tick();
    EXPECT_EQ(editor->mods[2].volValue.getText(), "6.0 dB");
    EXPECT_EQ(editor->outputValue.getText(), "-24.0 dB");
    EXPECT_EQ(editor->mixValue.getText(), "25 %");

    // Silence, a tenth of a decibel, and halves of a percent to the even neighbour.
    set("tx_vol", 0.0f);
    set("output", -7.5f);
    set("mix", 0.025f);
    set("ch_amt", 0.015f);
    tick();
    EXPECT_EQ(editor->mods[3].volValue.getText(), "-inf");
    EXPECT_EQ(editor->outputValue.getText(), "-7.5 dB");
    // 0.025 is 2.5 % and goes down to 2, while 0.015 is 1.5 % and goes up to 2. Rounding halves
    // upwards would show 3 % here.
    EXPECT_EQ(editor->mixValue.getText(), "2 %");
    EXPECT_EQ(editor->mods[0].amountValue.getText(), "2 %");
}

TEST_F(EditorReadout, EffectButtonsAndDescriptionsFollowTheChoice)
{
    // Modules 2 and 3 both start on effect 2; these two texts are read before any tick in this
    // test and match the third entry of their rows in the table.
    EXPECT_EQ(editor->mods[2].desc.getText(), "Riverbero: da stanza piccola a nuvola infinita. AMOUNT = quantita'.");
    EXPECT_EQ(editor->mods[3].desc.getText(), "Registratore a cassetta: saturazione, wow, flutter e fruscio.");

    // Indexed by module, then by the value of its effect parameter. The comparison is exact,
    // including the plain apostrophes used in place of accents.
    const char* const texts[4][5] = {
        { "Overdrive valvolare con i suoi punti dolci. TILT = tono.",
          "Preamp: EQ, compressione e saturazione leggera. Fa suonare tutto meglio.",
          "Fuzz vintage, da tondo e morbido a cassa sfondata (TILT a destra).",
          "Fuzz a filtro risonante: da note che cantano a stab da synth.",
          "Volume in crescendo a ogni nota. AMOUNT = tempi, SENSITIVITY = soglia." },
        { "Doppia traccia stereo. RATE = distanza della doppia, DRIFT = scivolate.",
          "Vibrato. DRIFT lo trasforma in wow da nastro e allarga lo stereo.",
          "Phaser vintage da 2 a 12 stadi. DRIFT lo sporca.", "Tremolo: da fremito morbido a taglio a onda quadra.",
          "Pitch da -1 a +1 ottava (RATE). DRIFT = lo-fi, bit e campioni ridotti." },
        { "Ritardo analogico a secchiello. AMOUNT al massimo = autooscillazione.",
          "Eco a nastro consumato. DRIFT = wow, buchi e nastro stanco.",
          "Riverbero: da stanza piccola a nuvola infinita. AMOUNT = quantita'.",
          "Delay a frammenti che si ripetono. Muovi TIME per rimescolare.",
          "Ritardo al contrario. TIME = velocita' e intonazione, -1 / +1 ottava." },
        { "Filtro: tilt, passa-basso o passa-alto (sotto). AMOUNT = taglio.",
          "Compressore pesante: tutto incollato, vicino al massimo diventa overdrive.",
          "Registratore a cassetta: saturazione, wow, flutter e fruscio.",
          "Cassetta rotta: cali d'intonazione, tremolii e modulazioni.",
          "Disturbi radio e telefonici che sciolgono il suono. AMOUNT = tipo." },
    };
    for (int m = 0; m < 4; ++m)
        for (int fx = 0; fx < 5; ++fx)
        {
            set(TesselIDs::modPrefix(m) + "_fx", (float)fx);
            tick();
            auto& ui = editor->mods[(size_t)m];
            EXPECT_EQ(ui.desc.getText(), juce::String(texts[m][fx])) << m << " " << fx;
            // All five buttons are checked after each choice, so one that stayed lit from the
            // previous effect fails as well.
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(ui.effectButtons[i]->getToggleState(), i == fx) << m << " " << fx << " " << i;
        }
}

TEST_F(EditorReadout, FilterButtonsShowTheModeAndDimUnlessFilterIsSelected)
{
    struct Case
    {
        int textureFx;
        int mode;
        float alpha;
    };
    // Full opacity goes with effect 0 of module 3 alone. The mode varies independently, so the
    // rows with 0.45 also prove that a dimmed group still shows the current mode.
    const Case cases[] = { { 0, 0, 1.0f }, { 0, 2, 1.0f }, { 1, 1, 0.45f }, { 2, 0, 0.45f }, { 4, 2, 0.45f } };

    for (const auto& c : cases)
    {
        set("tx_fx", (float)c.textureFx);
        set("filterMode", (float)c.mode);
        tick();
        for (int j = 0; j < 3; ++j)
        {
            auto* b = editor->filterButtons[j];
            EXPECT_EQ(b->getToggleState(), j == c.mode);
            // 0.45 * 255 is 114.75, which no byte can hold, so the value read back may differ from
            // 0.45 by up to one step.
            EXPECT_NEAR(b->getAlpha(), c.alpha, 1.0f / 255.0f); // stored as an alpha byte
            EXPECT_TRUE(b->isEnabled());                        // dimmed, still clickable
        }
    }
}

TEST_F(EditorReadout, TempoAndCaptureState)
{
    struct Case
    {
        double bpm;
        const char* text;
    };
    for (const auto& c : { Case { 120.0, "120.0 BPM" }, Case { 90.0, "90.0 BPM" }, Case { 133.33, "133.3 BPM" } })
    {
        // The tempo is written straight into the processor's atomic, and the label picks it up at
        // the next tick with one decimal: 133.33 becomes 133.3.
        proc.hostBpm.store(c.bpm);
        tick();
        EXPECT_EQ(editor->bpmLabel.getText(), c.text);
    }

    struct CaptureCase
    {
        int state;
        const char* text;
    };
    // A state word and two spaces precede the level, which starts at 80 %. Idle comes last, so the
    // word must also disappear again after a recording.
    const CaptureCase captures[] = { { ortl::CaptureState::loop, "loop  80 %" },
                                     { ortl::CaptureState::pad, "pad  80 %" },
                                     { ortl::CaptureState::recording, "rec  80 %" },
                                     { ortl::CaptureState::idle, "80 %" } };
    for (const auto& c : captures)
    {
        proc.engine.capture().showForTest(c.state, 0.0f);
        tick();
        EXPECT_EQ(editor->capLevelValue.getText(), c.text);
        EXPECT_EQ(editor->capLevelTitle.getText(), "LIVELLO");
    }
    set("capLevel", 0.25f);
    // The last case above left the capture idle, so the loop state is set again to bring the word
    // back beside the new level.
    proc.engine.capture().showForTest(ortl::CaptureState::loop, 0.0f);
    tick();
    EXPECT_EQ(editor->capLevelValue.getText(), "loop  25 %");
}

TEST_F(EditorReadout, GestureIndicatorsMoveOnlyBeyondTheirThreshold)
{
    // Lane 2 drives this knob, the first one of module 1.
    auto& knob = editor->mods[1].k1;
    auto& lane = proc.lanes[2];
    auto& repaints = countRepaints(knob);

    tick();
    // The property must be absent, not merely false or zero, as long as the lane has done nothing.
    EXPECT_FALSE(knob.getProperties().contains("gest")); // idle lanes add nothing
    EXPECT_EQ(repaints.whole, 0);

    lane.state.store(ortl::LaneState::playing);
    lane.value.store(0.5f);
    tick();
    EXPECT_DOUBLE_EQ((double)knob.getProperties()["gest"], 0.5);
    EXPECT_FALSE((bool)knob.getProperties()["rec"]);
    EXPECT_EQ(repaints.whole, 1);

    // A move of 0.0015 from the shown 0.5 is too small: there is no repaint and the property keeps
    // the old value. The later step to 0.51 is large enough.
    lane.value.store(0.5015f);
    tick();
    EXPECT_EQ(repaints.whole, 1);
    EXPECT_DOUBLE_EQ((double)knob.getProperties()["gest"], 0.5);

    lane.value.store(0.51f);
    tick();
    EXPECT_EQ(repaints.whole, 2);
    // 0.51f is not exactly 0.51 once widened to double, hence the tolerance; 0.5, 0.25 and -1 are
    // exact in both types.
    EXPECT_NEAR((double)knob.getProperties()["gest"], 0.51, 1e-6);

    lane.state.store(ortl::LaneState::recording);
    lane.value.store(-1.0f);
    tick();
    // State and value changed together, yet one tick makes a single repaint for both.
    EXPECT_EQ(repaints.whole, 3);
    EXPECT_TRUE((bool)knob.getProperties()["rec"]);
    EXPECT_DOUBLE_EQ((double)knob.getProperties()["gest"], -1.0);

    tick();
    EXPECT_EQ(repaints.whole, 3);

    // Lane 7 belongs to MIX.
    proc.lanes[7].state.store(ortl::LaneState::playing);
    proc.lanes[7].value.store(0.25f);
    tick();
    EXPECT_DOUBLE_EQ((double)editor->mixKnob.getProperties()["gest"], 0.25);
    EXPECT_FALSE(editor->outputKnob.getProperties().contains("gest"));
}

TEST_F(EditorReadout, AGestureIndicatorShowsARecordingFromItsStart)
{
    // Idle to recording leaves the lane's value at -1: the recording alone repaints the ring.
    auto& knob = editor->mods[0].amount;
    auto& lane = proc.lanes[1];
    auto& repaints = countRepaints(knob);
    tick();
    lane.state.store(ortl::LaneState::recording);
    tick();
    EXPECT_EQ(repaints.whole, 1);
    EXPECT_TRUE((bool)knob.getProperties()["rec"]);
    lane.state.store(ortl::LaneState::idle);
    // The value is still -1 here too, so the end of the recording has to trigger the repaint that
    // clears the ring.
    tick();
    EXPECT_EQ(repaints.whole, 2);
    EXPECT_FALSE((bool)knob.getProperties()["rec"]);
}

TEST_F(EditorReadout, PrePostCaptionFollowsTheToggle)
{
    // With no notification sent, the button's click handlers do not run; the caption has to come
    // from the tick reading the toggle state.
    editor->prePostButton.setToggleState(true, juce::dontSendNotification);
    tick();
    EXPECT_EQ(editor->prePostButton.getButtonText(), "PRE");
    editor->prePostButton.setToggleState(false, juce::dontSendNotification);
    tick();
    EXPECT_EQ(editor->prePostButton.getButtonText(), "POST");
}

TEST_F(EditorReadout, BackgroundRepaintsOnlyForOrderAndOnSwitches)
{
    auto& repaints = countRepaints(editor->content);

    // The key was already taken during construction, so even the first of these ticks finds
    // nothing changed.
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(repaints.whole, 0);

    // Read-outs that change repaint their own labels, not the background.
    set("ch_amt", 0.9f);
    set("mo_fx", 2.0f);
    proc.hostBpm.store(100.0);
    tick();
    EXPECT_EQ(repaints.whole, 0);

    set("tx_on", 1.0f);
    // Setting a switch does not repaint by itself. The tick compares the new key with the stored
    // one, repaints once and stores it, so the tick after that is quiet.
    EXPECT_EQ(repaints.whole, 0);
    tick();
    EXPECT_EQ(repaints.whole, 1);
    tick();
    EXPECT_EQ(repaints.whole, 1);
    EXPECT_EQ(editor->lastPanelKey, 0 * 16 + 8 + 4 + 2 + 1);

    set("ch_on", 0.0f);
    tick();
    EXPECT_EQ(repaints.whole, 2);
    EXPECT_EQ(editor->lastPanelKey, 4 + 2 + 1);

    set("order", 5.0f); // the order box repaints at once and the timer once more
    EXPECT_EQ(repaints.whole, 3);
    tick();
    EXPECT_EQ(repaints.whole, 4);
    // 5 * 16 + 7 = 87. The repaint made by the order box leaves the stored key alone, so the timer
    // still sees 7 turn into 87 and adds its own.
    EXPECT_EQ(editor->lastPanelKey, 5 * 16 + 4 + 2 + 1);
    tick();
    EXPECT_EQ(repaints.whole, 4);
}

TEST_F(EditorReadout, UnchangedTextsAndTogglesDoNotRepaint)
{
    // This tick settles the read-outs before the counters are attached.
    tick();
    auto& label = countRepaints(editor->mods[0].amountValue);
    auto& desc = countRepaints(editor->mods[2].desc);
    auto& button = countRepaints(*editor->mods[1].effectButtons[0]);
    auto& bpm = countRepaints(editor->bpmLabel);

    for (int i = 0; i < 5; ++i)
        tick();
    for (auto* counter : { &label, &desc, &button, &bpm })
        EXPECT_EQ(counter->whole + counter->partial, 0);

    set("ch_amt", 0.9f);
    set("mo_fx", 3.0f);
    tick();
    EXPECT_GE(label.whole, 1);
    // Choosing effect 3 takes the toggle away from button 0. At least one repaint is asked for,
    // not exactly one, as a component may repaint more than once for a single change.
    EXPECT_GE(button.whole, 1);
    // Only module 1 changed its effect, so the description of module 2 and the tempo must stay
    // untouched.
    EXPECT_EQ(desc.whole, 0);
    EXPECT_EQ(bpm.whole, 0);
}
