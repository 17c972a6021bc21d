// The editor's controls: texts, styling properties, attachments, design-unit
// bounds, window limits and scaling, and what clicks and drags post.
#include "EditorTestSupport.h"

#include "engine/Types.h"

using namespace editortest;

namespace
{
using Rect = juce::Rectangle<int>;

// One row of the layout table. The control is reached through a function taking the editor, so the
// table can be built without one and holds no references into it. Bounds are in the design units
// of the content component, which do not change when the window is scaled.
struct Expected
{
    const char* name;
    std::function<juce::Component&(TesselEditor&)> get;
    Rect bounds;
    const char* text; // button or label text, nullptr where there is none
};

// Combo boxes, knobs and other components that are neither button nor label give an empty string,
// which is good enough for the trace message.
juce::String textOf(juce::Component& c)
{
    if (auto* b = dynamic_cast<juce::Button*>(&c))
        return b->getButtonText();
    if (auto* l = dynamic_cast<juce::Label*>(&c))
        return l->getText();
    return {};
}

// Builds the expected layout independently of the editor: first the four module panels, then the
// footer controls and the logo. A new control in the editor needs a row here and a change to the
// count in the test that reads the table.
std::vector<Expected> expectedControls()
{
    std::vector<Expected> e;
    // Only three entries, since the fourth module has neither k1 nor k2; the m < 3 branch below
    // keeps the index in range.
    static const char* const k1Titles[] = { "TILT", "RATE", "TIME" };
    static const char* const k2Titles[] = { "SENSITIVITY", "DRIFT", "DRIFT" };
    static const char* const filterTexts[] = { "LP", "TILT", "HP" };
    static const char* const effectTexts[4][5] = {
        { "DRIVE", "SWEETEN", "FUZZ", "HOWL", "SWELL" },
        { "DOUBLER", "VIBRATO", "PHASER", "TREMOLO", "PITCH" },
        { "CASCADE", "REELS", "SPACE", "COLLAGE", "REVERSE" },
        { "FILTER", "SQUASH", "CASSETTE", "BROKEN", "INTERFERENCE" },
    };

    for (int m = 0; m < 4; ++m)
    {
        // Panels are 256 wide with a gap of 16, so their left edges are 24, 296, 568 and 840.
        // Positions inside a module are written relative to this edge.
        const int x0 = 24 + 272 * m;
        // m is captured by value, because the accessors are called long after this loop has ended.
        // The closures below copy mod for the same reason.
        auto mod = [m](TesselEditor& ed) -> TesselEditor::ModuleUI& { return ed.mods[(size_t)m]; };

        // A pitch of 27 with a height of 23 puts the five buttons at 154, 181, 208, 235 and 262.
        for (int i = 0; i < 5; ++i)
            e.push_back({ "effect button",
                          [mod, i](TesselEditor& ed) -> juce::Component& { return *mod(ed).effectButtons[i]; },
                          { x0 + 14, 154 + 27 * i, 228, 23 },
                          effectTexts[m][i] });

        e.push_back({ "ON",
                      [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).onButton; },
                      { x0 + 190, 119, 52, 24 },
                      "ON" });
        // A nullptr text means the text is not compared; the position is still checked.
        e.push_back({ "desc",
                      [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).desc; },
                      { x0 + 14, 289, 228, 38 },
                      nullptr });

        // The first three modules have two columns: k1 above k2 on the left, amount above the
        // volume on the right. The fourth has one wider amount knob centred in the panel, 83 + 90
        // / 2 = 128, with filter buttons where k2 would be.
        if (m < 3)
        {
            e.push_back({ "k1",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).k1; },
                          { x0 + 29, 331, 84, 84 },
                          nullptr });
            e.push_back({ "k1Title",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).k1Title; },
                          { x0 + 14, 413, 114, 15 },
                          k1Titles[m] });
            e.push_back({ "k1Value",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).k1Value; },
                          { x0 + 14, 427, 114, 14 },
                          nullptr });
            e.push_back({ "amount",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).amount; },
                          { x0 + 143, 331, 84, 84 },
                          nullptr });
            e.push_back({ "amountTitle",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).amountTitle; },
                          { x0 + 128, 413, 114, 15 },
                          "AMOUNT" });
            e.push_back({ "amountValue",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).amountValue; },
                          { x0 + 128, 427, 114, 14 },
                          nullptr });
            e.push_back({ "k2",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).k2; },
                          { x0 + 45, 455, 52, 52 },
                          nullptr });
            e.push_back({ "k2Title",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).k2Title; },
                          { x0 + 14, 505, 114, 15 },
                          k2Titles[m] });
            e.push_back({ "k2Value",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).k2Value; },
                          { x0 + 14, 519, 114, 14 },
                          nullptr });
        }
        else
        {
            e.push_back({ "TEXTURE amount",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).amount; },
                          { x0 + 83, 331, 90, 90 },
                          nullptr });
            e.push_back({ "TEXTURE amountTitle",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).amountTitle; },
                          { x0 + 14, 419, 228, 15 },
                          "AMOUNT" });
            e.push_back({ "TEXTURE amountValue",
                          [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).amountValue; },
                          { x0 + 14, 433, 228, 14 },
                          nullptr });
            // These x values are absolute, not relative to x0: 857 is 17 units inside the panel at
            // 840. The last button ends at 929 + 34 = 963, just left of the panel's centre at 968.
            for (int j = 0; j < 3; ++j)
                e.push_back({ "filter button",
                              [j](TesselEditor& ed) -> juce::Component& { return *ed.filterButtons[j]; },
                              { 857 + 36 * j, 467, 34, 26 },
                              filterTexts[j] });
        }

        // Outside the branch, because the volume knob and its labels sit at the same place in all
        // four modules.
        e.push_back({ "vol",
                      [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).vol; },
                      { x0 + 159, 455, 52, 52 },
                      nullptr });
        e.push_back({ "volTitle",
                      [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).volTitle; },
                      { x0 + 128, 505, 114, 15 },
                      "EFFECT VOL" });
        e.push_back({ "volValue",
                      [mod](TesselEditor& ed) -> juce::Component& { return mod(ed).volValue; },
                      { x0 + 128, 519, 114, 14 },
                      nullptr });
    }

// Uses the member's name both as the label of the row and to reach the control. The closure
// captures nothing, so member has to be a direct member of the editor.
#define ORTL_GLOBAL(member, x, y, w, h, text)                                                                          \
    e.push_back({ #member, [](TesselEditor& ed) -> juce::Component& { return ed.member; }, { x, y, w, h }, text })
    ORTL_GLOBAL(orderLabel, 40, 582, 272, 18, "ORDINE DEI MODULI");
    ORTL_GLOBAL(orderBox, 40, 600, 250, 30, nullptr);
    ORTL_GLOBAL(calibLabel, 326, 582, 150, 18, "LIVELLO INGRESSO");
    ORTL_GLOBAL(calibBox, 326, 600, 150, 30, nullptr);
    ORTL_GLOBAL(syncButton, 326, 640, 70, 30, "SYNC");
    // The read-outs listed here with a text show the values of a freshly opened editor, so a
    // changed default or number format fails in this table too. The level's 0.8, for instance,
    // reads "80 %".
    ORTL_GLOBAL(bpmLabel, 400, 640, 76, 30, "120.0 BPM");
    ORTL_GLOBAL(qualityLabel, 326, 678, 58, 24, "QUALITA'");
    ORTL_GLOBAL(qualityBox, 386, 678, 90, 24, nullptr);
    ORTL_GLOBAL(gestureLabel, 490, 582, 128, 18, "GESTURE");
    ORTL_GLOBAL(recButton, 490, 600, 128, 30, "REC");
    ORTL_GLOBAL(clearButton, 490, 640, 128, 30, "CANCELLA");
    ORTL_GLOBAL(captureLabel, 632, 582, 260, 18, "CAPTURE");
    ORTL_GLOBAL(captureButton, 632, 607, 84, 84, nullptr);
    ORTL_GLOBAL(prePostButton, 724, 606, 64, 28, "POST");
    ORTL_GLOBAL(capLevelKnob, 798, 596, 60, 60, nullptr);
    ORTL_GLOBAL(capLevelTitle, 788, 652, 80, 16, "LIVELLO");
    ORTL_GLOBAL(capLevelValue, 788, 666, 80, 14, "80 %");
    ORTL_GLOBAL(mixKnob, 906, 584, 76, 76, nullptr);
    ORTL_GLOBAL(outputKnob, 1000, 584, 76, 76, nullptr);
    ORTL_GLOBAL(mixTitle, 896, 658, 96, 15, "MIX");
    ORTL_GLOBAL(outputTitle, 990, 658, 96, 15, "OUTPUT");
    ORTL_GLOBAL(mixValue, 896, 672, 96, 14, "100 %");
    ORTL_GLOBAL(outputValue, 990, 672, 96, 14, "0.0 dB");
    ORTL_GLOBAL(logo, 842, 14, 256, 72, nullptr);
#undef ORTL_GLOBAL
    return e;
}
} // namespace

using EditorLayout = EditorFixture;

TEST_F(EditorLayout, EveryControlSitsAtItsDesignRectangleWithItsText)
{
    const auto controls = expectedControls();
    // Guards the table against a lost row: 7 controls in each module, 9 more in the first three, 6
    // only in TEXTURE, 3 for each volume, and 24 in the footer and header. That makes 28 + 27 + 6
    // + 12 + 24 = 97.
    EXPECT_EQ(controls.size(), 4u * 7u + 3u * 9u + 6u + 4u * 3u + 24u);

    for (const auto& c : controls)
    {
        auto& comp = c.get(*editor);
        // Names the control in failure messages, since the checks are shared by all rows and many
        // rows have the same label.
        SCOPED_TRACE(c.name + juce::String(" ") + textOf(comp));
        EXPECT_EQ(comp.getBounds(), c.bounds);
        // Each control must be a direct child of content; otherwise its bounds would be relative
        // to some other parent and would not compare with the table.
        EXPECT_EQ(comp.getParentComponent(), &editor->content);
        EXPECT_TRUE(comp.isVisible());
        if (c.text != nullptr)
            EXPECT_EQ(textOf(comp), juce::String(c.text));
    }

    // These are plain rectangles held by the editor, not components, so the table cannot cover
    // them. The order area starts 10 units below the order box, which ends at 630.
    EXPECT_EQ(editor->orderArea, Rect(40, 640, 250, 34));
    EXPECT_EQ(editor->footerArea, Rect(24, 572, 1072, 136));
    // The panels end at 104 + 452 = 556, which leaves 16 units above the footer, the same as the
    // gap between panels.
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ(editor->mods[(size_t)m].bounds, Rect(24 + 272 * m, 104, 256, 452));
}

TEST_F(EditorLayout, EffectButtonsStackWithFourUnitGapsFrom154To285)
{
    for (auto& ui : editor->mods)
    {
        // An assertion, not an expectation, because the lines below index up to 4.
        ASSERT_EQ(ui.effectButtons.size(), 5);
        EXPECT_EQ(ui.effectButtons[0]->getY(), 154);
        EXPECT_EQ(ui.effectButtons[4]->getBottom(), 285);
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(ui.effectButtons[i]->getY() - ui.effectButtons[i - 1]->getBottom(), 4);
    }
}

TEST_F(EditorLayout, TextureShowsOnlyAmountAndVolumeAndItsFilterButtons)
{
    auto& tx = editor->mods[3];
    EXPECT_FALSE(tx.k1.isVisible());
    EXPECT_FALSE(tx.k2.isVisible());
    // Without a parent the unused knobs take no part in painting or mouse handling, so hiding them
    // is not what keeps them away.
    EXPECT_EQ(tx.k1.getParentComponent(), nullptr);
    // The module has no parameters for these knobs, so there must be no attachment; the attachment
    // test leaves them out for the same reason.
    EXPECT_EQ(tx.k1Attachment, nullptr);
    EXPECT_EQ(tx.k2Attachment, nullptr);
    EXPECT_EQ(tx.amount.getWidth(), 90);
    EXPECT_EQ(tx.amount.lane, 6);
    ASSERT_EQ(editor->filterButtons.size(), 3);
    for (auto* b : editor->filterButtons)
    {
        EXPECT_EQ(b->getY(), 467);
        // The left half belongs to the filter buttons and the right half to the volume knob, which
        // starts at 840 + 159 = 999.
        EXPECT_LT(b->getRight(), tx.bounds.getCentreX());
    }
}

TEST_F(EditorLayout, StylingPropertiesFollowTheModuleColours)
{
    // A property that was never set reads as an empty string, so a forgotten colour shows up as a
    // failed comparison.
    const auto prop = [](juce::Component& c, const char* key) { return c.getProperties()[key].toString(); };

    for (int m = 0; m < 4; ++m)
    {
        auto& ui = editor->mods[(size_t)m];
        const auto c = hex(TesselColours::module(m));
        for (auto* b : ui.effectButtons)
        {
            EXPECT_TRUE((bool)b->getProperties()["panel"]);
            EXPECT_EQ(prop(*b, "col"), c);
            // The effect buttons work as a radio group driven by the parameter. If a click toggled
            // them, clicking the selected effect would switch its light off.
            EXPECT_FALSE(b->getClickingTogglesState());
        }
        EXPECT_TRUE((bool)ui.onButton.getProperties()["panel"]);
        EXPECT_EQ(prop(ui.onButton, "col"), c);
        // Unlike the effect buttons, ON flips itself on a click and passes the new state to its
        // parameter.
        EXPECT_TRUE(ui.onButton.getClickingTogglesState());
        for (auto* knob : { &ui.k1, &ui.amount, &ui.k2, &ui.vol })
            EXPECT_TRUE((bool)knob->getProperties()["panel"]);
        // TEXTURE's k1 and k2 are left out here because they are never shown, so their arc colour
        // does not matter.
        for (auto* knob : m < 3 ? std::vector<TesselKnob*> { &ui.k1, &ui.amount, &ui.k2, &ui.vol }
                                : std::vector<TesselKnob*> { &ui.amount, &ui.vol })
            EXPECT_EQ(prop(*knob, "arc"), c);
        EXPECT_FALSE(ui.k1Title.getProperties().contains("panel"));
    }
    // A fixed string, so this line also catches a change in the palette, which the comparisons
    // with TesselColours would follow without failing.
    EXPECT_EQ(prop(editor->mods[0].onButton, "col"), "ffe2463a");

    for (auto* b : editor->filterButtons)
    {
        EXPECT_TRUE((bool)b->getProperties()["panel"]);
        EXPECT_EQ(prop(*b, "col"), hex(TesselColours::module(3)));
    }

    EXPECT_EQ(prop(editor->syncButton, "col"), hex(TesselColours::module(2)));
    EXPECT_EQ(prop(editor->recButton, "col"), "ffe8322f");
    EXPECT_EQ(prop(editor->clearButton, "col"), hex(TesselColours::purple));
    EXPECT_EQ(prop(editor->prePostButton, "col"), hex(TesselColours::module(3)));
    // The footer buttons must lack the key altogether, as they do not lie on a coloured module
    // panel; contains tells a missing key from one set to false.
    for (auto* b : { &editor->syncButton, &editor->recButton, &editor->clearButton, &editor->prePostButton })
        EXPECT_FALSE(b->getProperties().contains("panel"));

    EXPECT_EQ(prop(editor->mixKnob, "arc"), hex(TesselColours::orange));
    EXPECT_EQ(prop(editor->outputKnob, "arc"), hex(TesselColours::orange));
    EXPECT_EQ(prop(editor->capLevelKnob, "arc"), hex(TesselColours::module(2)));
    EXPECT_EQ(editor->mixTitle.findColour(juce::Label::textColourId), TesselColours::brown);
    EXPECT_EQ(editor->mixValue.findColour(juce::Label::textColourId),
              TesselColours::brown.withAlpha((juce::uint8)0xD9));
    EXPECT_EQ(editor->mods[1].k1Title.findColour(juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ(editor->orderLabel.findColour(juce::Label::textColourId), TesselColours::brown2);
    EXPECT_EQ(&editor->getLookAndFeel(), &editor->lnf);
    // The knob has no look of its own to be checked; it must resolve to the same object as the
    // editor, through its parents or directly.
    EXPECT_EQ(&editor->mods[0].k1.getLookAndFeel(), &editor->lnf);
}

TEST_F(EditorLayout, KnobsHaveTheSharedFeelAndTheirLanes)
{
    const int lanes[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
    // Lanes pair up k1 and amount for the first three modules, 0 to 5, followed by TEXTURE's
    // amount as 6 and the mix as 7. The numbers index the processor's lanes, so a wrong one would
    // record one knob's gesture into another's lane.
    TesselKnob* laneKnobs[8] = { &editor->mods[0].k1,     &editor->mods[0].amount, &editor->mods[1].k1,
                                 &editor->mods[1].amount, &editor->mods[2].k1,     &editor->mods[2].amount,
                                 &editor->mods[3].amount, &editor->mixKnob };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(laneKnobs[i]->lane, lanes[i]);

    for (auto* knob : { &editor->mods[0].k2, &editor->mods[1].vol, &editor->outputKnob, &editor->capLevelKnob })
    {
        EXPECT_EQ(knob->lane, -1);
        // An empty std::function converts to false. A knob with lane -1 must not have a drag
        // handler that would use this value as an index.
        EXPECT_FALSE((bool)knob->onDragStart);
    }

    // One knob stands for all here, as these settings are common to them.
    auto& k = editor->mods[2].k1;
    EXPECT_EQ(k.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(k.getTextBoxPosition(), juce::Slider::NoTextBox);
    const auto rotary = k.getRotaryParameters();
    // The angles are 1.25 pi and 2.75 pi, clockwise from the top: a sweep of 270 degrees with the
    // gap centred at the bottom.
    EXPECT_NEAR(rotary.startAngleRadians, 3.92699f, 1e-5f);
    EXPECT_NEAR(rotary.endAngleRadians, 8.63938f, 1e-5f);
    EXPECT_TRUE(rotary.stopAtEnd);
    EXPECT_FALSE(k.getVelocityBasedMode());
    // A drag of 220 pixels covers the whole range; velocity mode must be off for this fixed ratio
    // to hold.
    EXPECT_EQ(k.getMouseDragSensitivity(), 220);
}

TEST_F(EditorLayout, LabelsHaveTheirFontsColoursAndJustification)
{
    struct Case
    {
        juce::Label* label;
        float height;
        bool bold;
        juce::Colour colour;
        juce::Justification justification;
    };
    const auto white = juce::Colours::white;
    // 0xD9 is about 85 % opacity, used for values so that they stand back behind their titles.
    const auto readout = white.withAlpha((juce::uint8)0xD9);
    const auto centred = juce::Justification(juce::Justification::centred);
    const auto left = juce::Justification(juce::Justification::centredLeft);
    auto& ed = *editor;
    // A selection with at least one label from each style, not a full list: titles and values on
    // panels, the description, footer headings, and titles and values on the light footer.
    const Case cases[] = {
        { &ed.mods[0].k1Title, 12.5f, true, white, centred },
        { &ed.mods[1].k2Title, 12.5f, true, white, centred },
        { &ed.mods[3].amountTitle, 12.5f, true, white, centred },
        { &ed.mods[2].volTitle, 12.5f, true, white, centred },
        { &ed.mods[0].k1Value, 12.0f, false, readout, centred },
        { &ed.mods[3].volValue, 12.0f, false, readout, centred },
        { &ed.mods[1].desc, 13.0f, false, white.withAlpha((juce::uint8)0xF2), left },
        { &ed.orderLabel, 12.5f, true, TesselColours::brown2, left },
        { &ed.calibLabel, 12.5f, true, TesselColours::brown2, left },
        { &ed.gestureLabel, 12.5f, true, TesselColours::brown2, left },
        { &ed.captureLabel, 12.5f, true, TesselColours::brown2, left },
        { &ed.qualityLabel, 12.5f, true, TesselColours::brown2, left },
        { &ed.bpmLabel, 12.0f, false, TesselColours::brown2, centred },
        { &ed.mixTitle, 12.5f, true, TesselColours::brown, centred },
        { &ed.outputValue, 12.0f, false, TesselColours::brown.withAlpha((juce::uint8)0xD9), centred },
        { &ed.capLevelTitle, 12.5f, true, TesselColours::brown, centred },
        { &ed.capLevelValue, 12.0f, false, TesselColours::brown.withAlpha((juce::uint8)0xD9), centred },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label->getText());
        EXPECT_FLOAT_EQ(c.label->getFont().getHeight(), c.height);
        EXPECT_EQ(c.label->getFont().isBold(), c.bold);
        EXPECT_EQ(c.label->findColour(juce::Label::textColourId), c.colour);
        EXPECT_EQ(c.label->getJustificationType(), c.justification);
    }

    // Long descriptions may be squeezed to 90 % of their width at the most.
    EXPECT_FLOAT_EQ(ed.mods[2].desc.getMinimumHorizontalScale(), 0.9f);

    // Knob titles and read-outs let clicks through to the knob they sit on.
    for (auto* label :
         { &ed.mods[0].k1Title, &ed.mods[0].k1Value, &ed.mods[3].amountValue, &ed.mixTitle, &ed.capLevelValue })
    {
        // Both flags start as true so that the false values checked below can only come from the
        // call, which writes them through references.
        bool self = true, children = true;
        label->getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self);
        EXPECT_FALSE(children);
    }
}

TEST_F(EditorLayout, AttachmentsConnectEveryControlToItsParameter)
{
    for (int m = 0; m < 4; ++m)
    {
        auto& ui = editor->mods[(size_t)m];
        const auto p = TesselIDs::modPrefix(m);
        // Amount and volume exist in every module; k1 and k2 join the list only for the first
        // three, whose parameters exist.
        std::vector<std::pair<TesselKnob*, juce::String>> knobs { { &ui.amount, p + "_amt" }, { &ui.vol, p + "_vol" } };
        if (m < 3)
        {
            knobs.push_back({ &ui.k1, p + "_k1" });
            knobs.push_back({ &ui.k2, p + "_k2" });
        }
        for (auto& [knob, id] : knobs)
        {
            SCOPED_TRACE(id);
            set(id, 0.2f);
            // First direction: setting the parameter has moved the knob.
            EXPECT_NEAR(knob->getValue(), 0.2, 1e-6);
            // Second direction: the synchronous notification makes the attachment write the
            // parameter before setValue returns, so the next line can read it without a message
            // loop. The value 0.9 differs from the 0.2 set before, so a dead attachment cannot
            // pass.
            knob->setValue(0.9, juce::sendNotificationSync);
            EXPECT_NEAR(raw(id), 0.9f, 1e-6f);
        }

        set(p + "_on", 0.0f);
        EXPECT_FALSE(ui.onButton.getToggleState());
        // The parameter was forced to 0 first, so one click must lead to 1 whatever the default
        // is.
        click(ui.onButton);
        EXPECT_EQ(raw(p + "_on"), 1.0f);
    }

    const std::pair<TesselKnob*, const char*> globals[] = { { &editor->mixKnob, "mix" },
                                                            { &editor->capLevelKnob, "capLevel" } };
    for (auto& [knob, id] : globals)
    {
        set(id, 0.3f);
        EXPECT_NEAR(knob->getValue(), 0.3, 1e-6);
    }
    set("output", -6.0f);
    // This knob works in decibels, not in the 0 to 1 range of the others.
    EXPECT_NEAR(editor->outputKnob.getValue(), -6.0, 1e-6);

    set("order", 9.0f);
    EXPECT_EQ(editor->orderBox.getSelectedItemIndex(), 9);
    // Four modules can be ordered in 4! = 24 ways. The item index is the parameter value, so the
    // entries must keep their order; item 23, the last, is the complete reverse.
    EXPECT_EQ(editor->orderBox.getNumItems(), 24);
    EXPECT_EQ(editor->orderBox.getItemText(23), "Text > Diff > Move > Char");
    // The index counts from 0, unlike JUCE's item ids, which may not be 0.
    editor->calibBox.setSelectedItemIndex(3, juce::sendNotificationSync);
    EXPECT_EQ(raw("calib"), 3.0f);
    EXPECT_EQ(editor->calibBox.getItemText(0), "Basso");
    editor->qualityBox.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(raw("quality"), 2.0f);
    set("quality", 1.0f);
    EXPECT_EQ(editor->qualityBox.getSelectedItemIndex(), 1);
    EXPECT_EQ(editor->qualityBox.getNumItems(), 3);
    EXPECT_EQ(editor->qualityBox.getItemText(0), "Standard");

    click(editor->syncButton);
    EXPECT_EQ(raw("sync"), 1.0f);
    set("capPre", 1.0f);
    EXPECT_TRUE(editor->prePostButton.getToggleState());
    // No tick comes before this check: the caption must change together with the parameter, also
    // when something other than a click has changed it.
    EXPECT_EQ(editor->prePostButton.getButtonText(), "PRE");
    click(editor->prePostButton);
    EXPECT_EQ(raw("capPre"), 0.0f);
    EXPECT_EQ(editor->prePostButton.getButtonText(), "POST");
}

TEST_F(EditorLayout, DoubleClickGivesDefaultsAndZeroDecibelsOnOutput)
{
    struct Case
    {
        TesselKnob* knob;
        const char* id;
        float moved;
        float restored;
    };
    // Each row holds the value to move to and the default expected back. For the output that is 0
    // dB; the others are plain fractions such as 0.35.
    const Case cases[] = {
        { &editor->outputKnob, "output", -6.0f, 0.0f },    { &editor->mods[0].amount, "ch_amt", 0.9f, 0.35f },
        { &editor->mods[1].k1, "mo_k1", 0.9f, 0.35f },     { &editor->mods[3].vol, "tx_vol", 0.1f, 0.75f },
        { &editor->capLevelKnob, "capLevel", 0.1f, 0.8f },
    };
    for (const auto& c : cases)
    {
        set(c.id, c.moved);
        // Makes sure the parameter has really left its default, as otherwise the double click
        // would prove nothing.
        ASSERT_NEAR(raw(c.id), c.moved, 1e-6f);
        // The centre serves as both the current and the mouse-down position, so the event carries
        // no movement.
        const auto centre = c.knob->getLocalBounds().getCentre().toFloat();
        c.knob->mouseDoubleClick(mouseEvent(*c.knob, centre, centre, false));
        EXPECT_NEAR(raw(c.id), c.restored, 1e-6f) << c.id;
    }
}

TEST_F(EditorLayout, LayoutToleratesALogoWithoutImage)
{
    EXPECT_EQ(editor->logo.getBounds(), Rect(842, 14, 256, 72));
    editor->logo.image = juce::Image();
    editor->logo.setSize(0, 0);
    // Called directly to run the layout again with the emptied logo, as the editor's own size has
    // not changed.
    editor->resized();
    // The logo is aligned by its right edge: 842 + 256 = 1098 before, and 1098 + 0 now. The zero
    // size must not upset the rest, which the knob checked next confirms.
    EXPECT_EQ(editor->logo.getBounds(), Rect(1098, 14, 0, 0));
    EXPECT_EQ(editor->mods[2].k1.getBounds(), Rect(597, 331, 84, 84));
}

TEST_F(EditorLayout, TooltipsAreTheSystemsOwn)
{
    EXPECT_EQ(editor->calibBox.getTooltip(),
              "Basso: chitarre e bassi poco potenti. Medio: chitarre normali, piano elettrico. "
              "Alto: pickup attivi, synth. Molto alto: linea calda, modulare.");
    EXPECT_EQ(editor->recButton.getTooltip(),
              "Accendi REC e muovi le manopole grandi (e il MIX): ogni movimento si ripete in loop. "
              "A REC spento, muovere una manopola cancella il suo gesto.");
    EXPECT_EQ(editor->prePostButton.getTooltip(),
              "POST: registra il suono gia' effettato. PRE: registra il suono pulito e lo fa passare negli effetti.");
    EXPECT_EQ(
        editor->captureButton.getTooltip(),
        "Tieni premuto per registrare (max 30 s), rilascia per suonare. Corto = pad, lungo = loop. Un tocco lo ferma.");
    // The tooltip window belongs to the editor itself and not to content, so the scaling transform
    // of content does not apply to it.
    EXPECT_EQ(editor->tooltipWindow.getParentComponent(), editor.get());
}

TEST_F(EditorLayout, WindowKeepsItsRatioBetweenItsLimits)
{
    EXPECT_EQ(editor->getWidth(), 1120);
    EXPECT_EQ(editor->getHeight(), 724);
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // The limits are 0.6 and 1.6 times the design size of 1120 x 724. The heights 434.4 and 1158.4
    // are cut to whole pixels, so the limits miss the exact ratio by a fraction of a pixel.
    EXPECT_EQ(constrainer->getMinimumWidth(), 672);
    EXPECT_EQ(constrainer->getMinimumHeight(), 434);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1792);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1158);
    EXPECT_NEAR(constrainer->getFixedAspectRatio(), 1120.0 / 724.0, 1e-9);

    struct Case
    {
        Rect asked;
        int width;
        int height;
        float scale;
    };
    // One request below the minimum, one above the maximum and one in between, with the size and
    // scale each should lead to.
    const Case cases[] = {
        { { 0, 0, 400, 300 }, 672, 434, 0.6f },
        { { 0, 0, 3000, 3000 }, 1792, 1158, 1.6f },
        { { 0, 0, 1680, 1086 }, 1680, 1086, 1.5f },
    };
    for (const auto& c : cases)
    {
        // The four flags say which edges are being dragged: top, left, bottom, right. This is a
        // pull at the lower right corner, so the constrainer may change both width and height to
        // keep the ratio.
        constrainer->setBoundsForComponent(editor.get(), c.asked, false, false, true, true);
        EXPECT_NEAR(editor->getWidth(), c.width, 1);
        EXPECT_NEAR(editor->getHeight(), c.height, 1);
        EXPECT_NEAR((double)editor->getWidth() / editor->getHeight(), 1120.0 / 724.0, 0.005);

        // Sets the exact size, because the constrained one may be a pixel off and the scale is
        // checked to 1e-5. The scale follows the width: 672 / 1120 is 0.6 exactly, while 434 / 724
        // is 0.5994 and would fail.
        editor->setSize(c.width, c.height);
        float sx = 0.0f, sy = 0.0f;
        editor->content.getTransform().transformPoint(sx, sy);
        // Mapping (0, 0) and (1, 1) and subtracting leaves only the scale on each axis, free of
        // any offset.
        float ex = 1.0f, ey = 1.0f;
        editor->content.getTransform().transformPoint(ex, ey);
        EXPECT_NEAR(ex - sx, c.scale, 1e-5f);
        EXPECT_NEAR(ey - sy, c.scale, 1e-5f);
        // Resizing changes only the transform. JUCE reports bounds without it, so content and its
        // children keep their design units at each window size.
        EXPECT_EQ(editor->content.getBounds(), Rect(0, 0, 1120, 724));
        EXPECT_EQ(editor->mods[3].amount.getBounds(), Rect(923, 331, 90, 90));
        // Converts through the transform into window pixels. At scale 0.6 the knob's corner lands
        // at 553.8, and a stray offset would show up here.
        const auto knobInWindow = editor->getLocalPoint(&editor->content, juce::Point<float>(923.0f, 331.0f));
        EXPECT_NEAR(knobInWindow.x, 923.0f * c.scale, 1e-3f);
        EXPECT_NEAR(knobInWindow.y, 331.0f * c.scale, 1e-3f);
    }
}

TEST_F(EditorLayout, ClickingAnEffectButtonSelectsItsEffect)
{
    for (int m = 0; m < 4; ++m)
    {
        const auto id = TesselIDs::modPrefix(m) + "_fx";
        // Index 1 comes twice to cover a click on the effect already selected, which must stay
        // selected.
        for (int i : { 4, 1, 1, 3 })
        {
            auto* b = editor->mods[(size_t)m].effectButtons[i];
            const auto wasOn = b->getToggleState();
            click(*b);
            EXPECT_EQ(raw(id), (float)i) << id;
            EXPECT_EQ(b->getToggleState(), wasOn); // the button itself does not toggle
            // The parameter changes at once, but the button lights up only when the editor's
            // periodic update reads it back.
            tick();
            EXPECT_TRUE(b->getToggleState());
        }
    }

    // The filter buttons stay clickable while dimmed (TEXTURE's effect is not Filter here).
    ASSERT_NE(raw("tx_fx"), 0.0f);
    ASSERT_LT(editor->filterButtons[0]->getAlpha(), 1.0f);
    // Starts with 0 and ends with 1, so each mode is reached from a different one.
    for (int j : { 0, 2, 1 })
    {
        click(*editor->filterButtons[j]);
        EXPECT_EQ(raw("filterMode"), (float)j);
    }
}

TEST_F(EditorLayout, SetChoiceIgnoresUnknownAndNonChoiceParameters)
{
    const auto before = raw("mix");
    // The mix is a continuous parameter and the second name does not exist; both calls must return
    // without changing the mix.
    editor->setChoice("mix", 0);
    editor->setChoice("no_such", 2);
    EXPECT_EQ(raw("mix"), before);
    editor->setChoice("order", 23);
    // 23 is the last valid index of the order list, so the full range can be reached.
    EXPECT_EQ(raw("order"), 23.0f);
}

TEST_F(EditorLayout, DragWithRecArmedPostsRecordThenFinish)
{
    ORTL_SKIP_WITHOUT_DISPLAY();
    click(editor->recButton);
    // The drags below depend on this flag; without it a drag would not post record.
    ASSERT_TRUE(proc.recArmed.load());

    TesselKnob* knobs[] = { &editor->mods[1].k1, &editor->mods[3].amount, &editor->mixKnob };
    for (auto* knob : knobs)
    {
        auto& lane = proc.lanes[(size_t)knob->lane];
        // Starts at -1 so that a callback that never ran cannot be mistaken for a command.
        int during = -1;
        // The command has to be read in the middle of the drag, because the release puts finish
        // into the same slot and overwrites record. No audio is processed here, so nothing else
        // takes it.
        drag(*knob, 30.0f, [&] { during = lane.command.load(); });
        EXPECT_EQ(during, ortl::LaneCommand::record) << knob->lane;
        EXPECT_EQ(lane.command.load(), ortl::LaneCommand::finish) << knob->lane;
    }

    // Knobs without a lane post nothing.
    drag(editor->mods[1].k2, 30.0f);
    // The three dragged lanes hold finish by now, so a record found in any lane would have come
    // from the k2 drag.
    for (auto& lane : proc.lanes)
        EXPECT_NE(lane.command.load(), ortl::LaneCommand::record);
}

TEST_F(EditorLayout, DragWithRecOffErasesOnlyAPlayingLane)
{
    ORTL_SKIP_WITHOUT_DISPLAY();
    ASSERT_FALSE(proc.recArmed.load());
    // The state is set by hand, since no audio runs to make the lane play. Lane 2 is the k1 knob
    // of the second module.
    proc.lanes[2].state.store(ortl::LaneState::playing);
    drag(editor->mods[1].k1, 20.0f);
    EXPECT_EQ(proc.lanes[2].command.load(), ortl::LaneCommand::erase);

    proc.lanes[4].state.store(ortl::LaneState::idle);
    drag(editor->mods[2].k1, 20.0f);
    // An idle lane has no gesture to remove, so the same drag leaves its slot untouched.
    EXPECT_EQ(proc.lanes[4].command.load(), ortl::LaneCommand::none);
}

TEST_F(EditorLayout, CancellaErasesAllEightLanes)
{
    proc.lanes[0].state.store(ortl::LaneState::playing);
    proc.lanes[5].state.store(ortl::LaneState::recording);
    // Lanes that play, record or have a command waiting are mixed with untouched ones. The waiting
    // record must be replaced by erase, or the lane would start recording after it was cleared.
    proc.lanes[7].command.store(ortl::LaneCommand::record);
    click(editor->clearButton);
    for (auto& lane : proc.lanes)
        EXPECT_EQ(lane.command.load(), ortl::LaneCommand::erase);
}

TEST_F(EditorLayout, RecButtonFollowsTheProcessorFlag)
{
    click(editor->recButton);
    EXPECT_TRUE(proc.recArmed.load());
    click(editor->recButton);
    EXPECT_FALSE(proc.recArmed.load());

    // Changes the flag behind the editor's back; the button can learn of it only through the next
    // tick.
    proc.recArmed.store(true);
    tick();
    EXPECT_TRUE(editor->recButton.getToggleState());

    // A newly opened editor shows the current flag.
    editor.reset();
    // The old editor is destroyed first, so two never share the processor. The flag lives in the
    // processor and outlasts them.
    editor = std::make_unique<TesselEditor>(proc);
    // No tick has run, so the new editor must have read the flag while it was being built.
    EXPECT_TRUE(editor->recButton.getToggleState());
}
