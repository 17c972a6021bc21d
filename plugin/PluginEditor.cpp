// Construction of the editor's controls, their attachments and gesture
// callbacks, and the design-unit layout.
#include "PluginEditor.h"

#include "PluginProcessor.h"

#include "OrloLogoData.h"
#include "engine/Controls.h"

// Builds the plug-in's window on a fixed design surface and connects it to the processor. Most
// controls follow their parameter through an attachment, while the effect and filter buttons write
// an index into a choice parameter with setChoice. Drags on knobs that own a gesture lane also
// post commands to that lane through atomics, which is how REC and CANCELLA act too. The
// constructor creates every control first and sizes the window last, because sizing triggers the
// layout of all of them. After that a resize changes only the scale of the surface, and the
// positions stay in design units.
TesselKnob::TesselKnob()
{
    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // Angles run clockwise from twelve o'clock: 225 degrees is lower left and 495 (135 after a
    // full turn) lower right, a sweep of 270 degrees. The last argument stops the knob at its ends
    // instead of wrapping.
    setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    // Without a parent component the bubble gets a desktop window of its own, so the editor's edge
    // can't cut it off. 2000 is the hover timeout in milliseconds.
    setPopupDisplayEnabled(true, true, nullptr, 2000);
    // With velocity mode off, travel depends on distance alone: 22 pixels move a knob by a tenth
    // of its range at any speed.
    setVelocityBasedMode(false);
    setMouseDragSensitivity(220); // pixels for the full range
}

namespace
{
// Alpha comes first, the same form as the literal REC uses for its colour. Leading zeros aren't
// written, so only a colour with alpha of at least 0x10 gives eight digits.
juce::String hexOf(juce::Colour c)
{
    return juce::String::toHexString(c.getARGB());
}

// Style is carried as named properties on the component, with the colour as text, so one helper
// serves any kind of control.
void setPanelStyle(juce::Component& c, juce::Colour accent)
{
    c.getProperties().set("panel", true);
    c.getProperties().set("col", hexOf(accent));
}
} // namespace

// setUpWindow has to stay last: its setSize runs resized, which places the buttons held in the
// arrays. One added later would keep empty bounds until the next resize.
TesselEditor::TesselEditor(TesselProcessor& p)
    : juce::AudioProcessorEditor(p)
    , proc(p)
    , captureButton(p)
{
    setUpSurface();
    for (int m = 0; m < ortl::numModules; ++m)
        setUpModule(m);
    setUpFilterButtons();
    setUpCaptions();
    setUpSelectors();
    setUpTempoAndGesture();
    setUpCapture();
    setUpGlobalKnobs();
    setUpWindow();
}

void TesselEditor::setUpSurface()
{
    // An undecodable picture yields an invalid image; resized checks for that before dividing by
    // its height.
    logo.image = juce::ImageCache::getFromMemory(OrloLogoData::studio_logo_png, OrloLogoData::studio_logo_pngSize);
    logo.heightFraction = 0.052f;
    logo.margin = true;

    // Children without a look of their own inherit this one. The pointer refers to a member, so
    // the destructor has to clear it.
    setLookAndFeel(&lnf);
    addAndMakeVisible(content);
    // The surface keeps this size for good; resized only changes its transform.
    content.setBounds(0, 0, designWidth, designHeight);
}

void TesselEditor::setUpModule(int m)
{
    auto& ui = mods[(size_t)m];
    const auto& controls = ortl::moduleControls[(size_t)m];
    const auto c = TesselColours::module(m);
    const auto white = juce::Colours::white;
    const auto prefix = TesselIDs::modPrefix(m);
    auto& tree = proc.apvts;

    for (int i = 0; i < ortl::numEffectsPerModule; ++i)
    {
        // The array owns the button; b is just a borrowed pointer. Index i in the array is also
        // the effect's index.
        auto* b = ui.effectButtons.add(new juce::TextButton(juce::String(ortl::effectName(m, i)).toUpperCase()));
        setPanelStyle(*b, c);
        // A click must not light the button by itself: it only writes the parameter, which can
        // also change from the host.
        b->setClickingTogglesState(false);
        // prefix and i are captured by value because both are gone by the time a click arrives.
        b->onClick = [this, prefix, i] { setChoice(prefix + "_fx", i); };
        content.addAndMakeVisible(b);
    }

    ui.onButton.setButtonText("ON");
    ui.onButton.setClickingTogglesState(true);
    setPanelStyle(ui.onButton, c);
    content.addAndMakeVisible(ui.onButton);
    ui.onAttachment = std::make_unique<ButtonAttachment>(tree, prefix + "_on", ui.onButton);

    ui.desc.setFont(plainFont(13.0f));
    // 0xF2 is 242 of 255, about 95 % opaque. The cast picks the byte overload of withAlpha rather
    // than the float one, where 1.0 is opaque.
    ui.desc.setColour(juce::Label::textColourId, white.withAlpha((juce::uint8)0xF2));
    ui.desc.setJustificationType(juce::Justification::centredLeft);
    // Long descriptions may be squeezed to 90 % of their width before they are shortened.
    ui.desc.setMinimumHorizontalScale(0.9f);
    content.addAndMakeVisible(ui.desc);

    // A knob the module lacks (TEXTURE's first and second) stays unattached and hidden.
    const std::tuple<const ortl::KnobControl&, TesselKnob&, juce::Label&, juce::Label&,
                     std::unique_ptr<SliderAttachment>&>
        knobs[] = {
            { controls.k1, ui.k1, ui.k1Title, ui.k1Value, ui.k1Attachment },
            { controls.amount, ui.amount, ui.amountTitle, ui.amountValue, ui.amountAttachment },
            { controls.k2, ui.k2, ui.k2Title, ui.k2Value, ui.k2Attachment },
            { ortl::volumeControl, ui.vol, ui.volTitle, ui.volValue, ui.volAttachment },
        };
    // The tuples hold references, so assigning attachment fills the slot in ui, which then keeps
    // the connection alive.
    for (const auto& [control, knob, title, value, attachment] : knobs)
    {
        knob.getProperties().set("panel", true);
        // Skipping here means the knob is never added to the surface, which is what hides it.
        if (!control.exists())
            continue;
        setupKnob(knob, title, value, control.title, c, white, control.lane);
        // The attachment gives the slider the parameter's range, value and text conversion, so
        // none of these is set by hand.
        attachment = std::make_unique<SliderAttachment>(tree, TesselIDs::moduleId(m, control.suffix), knob);
    }
}

void TesselEditor::setUpFilterButtons()
{
    // All of these buttons write one parameter, "filterMode", with j as the choice index. They
    // take module 3's colour because layoutModule places them inside that panel.
    for (int j = 0; j < (int)ortl::filterModeTitles.size(); ++j)
    {
        auto* b = filterButtons.add(new juce::TextButton(ortl::filterModeTitles[(size_t)j]));
        setPanelStyle(*b, TesselColours::module(3));
        b->onClick = [this, j] { setChoice("filterMode", j); };
        content.addAndMakeVisible(b);
    }
}

void TesselEditor::setUpCaptions()
{
    const std::pair<juce::Label*, const char*> captions[] = { { &orderLabel, "ORDINE DEI MODULI" },
                                                              { &calibLabel, "LIVELLO INGRESSO" },
                                                              { &gestureLabel, "GESTURE" },
                                                              { &captureLabel, "CAPTURE" },
                                                              { &qualityLabel, "QUALITA'" } };
    // The labels are members of the editor; the table only points at them while they are styled.
    for (const auto& [label, text] : captions)
    {
        label->setText(text, juce::dontSendNotification);
        label->setFont(boldFont(12.5f));
        label->setColour(juce::Label::textColourId, TesselColours::brown2);
        label->setJustificationType(juce::Justification::centredLeft);
        content.addAndMakeVisible(*label);
    }
}

void TesselEditor::setUpSelectors()
{
    auto& tree = proc.apvts;
    // Item ids start at 1 because a ComboBox keeps 0 for "nothing selected"; choice 0 is therefore
    // item id 1. If the parameter is missing or of another type, the box stays empty.
    if (auto* order = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter("order")))
        orderBox.addItemList(order->choices, 1);
    // Ids again run 1, 2, 3 and so on. The names come from the table createLayout uses, so item
    // and choice positions agree.
    for (const char* name : ortl::calibrationNames)
        calibBox.addItem(name, calibBox.getNumItems() + 1);
    content.addAndMakeVisible(orderBox);
    content.addAndMakeVisible(calibBox);
    // Attach only after the items are in. The attachment finds the item from the normalised value
    // and the number of items, and an empty box would have nothing to select at the start.
    orderAttachment = std::make_unique<ComboBoxAttachment>(tree, "order", orderBox);
    calibAttachment = std::make_unique<ComboBoxAttachment>(tree, "calib", calibBox);
    // The order diagram is painted by the surface and isn't a component, so it needs a repaint
    // when the order changes.
    orderBox.onChange = [this] { content.repaint(); };
    calibBox.setTooltip("Basso: chitarre e bassi poco potenti. Medio: chitarre normali, piano elettrico. "
                        "Alto: pickup attivi, synth. Molto alto: linea calda, modulare.");
    // Taking the texts from the parameter keeps this box in step with the list written in
    // createLayout.
    if (auto* quality = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter("quality")))
        qualityBox.addItemList(quality->choices, 1);
    content.addAndMakeVisible(qualityBox);
    qualityAttachment = std::make_unique<ComboBoxAttachment>(tree, "quality", qualityBox);
    qualityBox.setTooltip("Standard: il suono di sempre. 2x e 4x: CHARACTER e Squash lavorano a due o quattro "
                          "volte la frequenza di campionamento, senza armoniche ripiegate (un po' di latenza in "
                          "piu' e piu' CPU).");
}

void TesselEditor::setUpTempoAndGesture()
{
    // PRE/POST is added to the surface here too; setUpCapture gives it its behaviour.
    for (auto* b : { &syncButton, &recButton, &clearButton, &prePostButton })
        content.addAndMakeVisible(b);

    // The attachment reads the toggle state after a click, so the button has to toggle itself. The
    // effect buttons work the other way.
    syncButton.setClickingTogglesState(true);
    syncButton.getProperties().set("col", hexOf(TesselColours::module(2)));
    syncAttachment = std::make_unique<ButtonAttachment>(proc.apvts, "sync", syncButton);
    bpmLabel.setFont(plainFont(12.0f));
    bpmLabel.setColour(juce::Label::textColourId, TesselColours::brown2);
    bpmLabel.setJustificationType(juce::Justification::centred);
    content.addAndMakeVisible(bpmLabel);

    recButton.setClickingTogglesState(true);
    recButton.getProperties().set("col", "ffe8322f");
    // REC has no parameter; it sets an atomic flag that gestureDragStarted reads. The toggle state
    // has already changed when onClick runs, so the new state is stored.
    recButton.onClick = [this] { proc.recArmed.store(recButton.getToggleState()); };
    recButton.setTooltip("Accendi REC e muovi le manopole grandi (e il MIX): ogni movimento si ripete "
                         "in loop. A REC spento, muovere una manopola cancella il suo gesto.");

    clearButton.onClick = [this]
    {
        // Posts a request to every lane, playing or not. A lane holds one command word, so erase
        // replaces a command still waiting there.
        for (auto& lane : proc.lanes)
            lane.command.store(ortl::LaneCommand::erase);
    };
    clearButton.getProperties().set("col", hexOf(TesselColours::purple));
}

void TesselEditor::setUpCapture()
{
    prePostButton.setClickingTogglesState(true);
    prePostButton.getProperties().set("col", hexOf(TesselColours::module(3)));
    capPreAttachment = std::make_unique<ButtonAttachment>(proc.apvts, "capPre", prePostButton);
    // onStateChange rather than onClick, so the caption also follows a change that comes from the
    // host. It fires on hover as well, where setting the same text has no effect.
    prePostButton.onStateChange = [this]
    { prePostButton.setButtonText(prePostButton.getToggleState() ? "PRE" : "POST"); };
    prePostButton.setTooltip("POST: registra il suono gia' effettato. PRE: registra il suono pulito "
                             "e lo fa passare negli effetti.");

    captureButton.setTooltip("Tieni premuto per registrare (max 30 s), rilascia per suonare. "
                             "Corto = pad, lungo = loop. Un tocco lo ferma.");
    content.addAndMakeVisible(captureButton);
}

// MIX, OUTPUT and the capture's LIVELLO, in that order.
void TesselEditor::setUpGlobalKnobs()
{
    const auto& mix = ortl::mixControl;
    setupKnob(mixKnob, mixTitle, mixValue, mix.title, TesselColours::orange, TesselColours::brown, mix.lane);
    // OUTPUT is given no lane, so dragging it never records or erases a gesture.
    setupKnob(outputKnob, outputTitle, outputValue, "OUTPUT", TesselColours::orange, TesselColours::brown,
              ortl::noLane);
    const auto& level = ortl::captureLevelControl;
    setupKnob(capLevelKnob, capLevelTitle, capLevelValue, level.title, TesselColours::module(2), TesselColours::brown,
              level.lane);
    // Global controls have no module prefix: the suffix alone is the parameter's identifier.
    mixAttachment = std::make_unique<SliderAttachment>(proc.apvts, mix.suffix, mixKnob);
    outputAttachment = std::make_unique<SliderAttachment>(proc.apvts, "output", outputKnob);
    capLevelAttachment = std::make_unique<SliderAttachment>(proc.apvts, level.suffix, capLevelKnob);
    // The same constant is the parameter's default in createLayout, so a double click and the
    // host's reset agree.
    outputKnob.setDoubleClickReturnValue(true, ortl::defaultOutputDb);
}

void TesselEditor::setUpWindow()
{
    content.addAndMakeVisible(logo);

    setResizable(true, true);
    // Integer arithmetic gives 672 x 434 as the smallest window and 1792 x 1158 as the largest.
    setResizeLimits(designWidth * 6 / 10, designHeight * 6 / 10, designWidth * 16 / 10, designHeight * 16 / 10);
    // resized derives its scale from the width alone; without the fixed ratio the surface would be
    // cut off or leave a gap at the bottom.
    getConstrainer()->setFixedAspectRatio((double)designWidth / (double)designHeight);
    // Calls resized at once, so the logo and every control must already be set up.
    setSize(designWidth, designHeight);

    startTimer(timerPeriodMs);
    // One tick by hand, so that whatever the timer refreshes is current when the window opens and
    // not 33 ms later.
    timerCallback();
}

// Members are destroyed in reverse order of declaration. Each attachment is declared after its
// control and so lets go of it while it still exists; keep that order when adding one.
TesselEditor::~TesselEditor()
{
    stopTimer();
    // lnf dies before the Component base does, and a component must not keep pointing at a
    // destroyed look.
    setLookAndFeel(nullptr);
}

// Prepares the knob, its two labels and its gesture lane, but not its parameter: the caller
// creates the attachment. The value label gets no text here.
void TesselEditor::setupKnob(TesselKnob& knob, juce::Label& title, juce::Label& value, const juce::String& titleText,
                             juce::Colour arcColour, juce::Colour textColour, int lane)
{
    knob.lane = lane;
    knob.getProperties().set("arc", hexOf(arcColour));
    content.addAndMakeVisible(knob);

    title.setText(titleText, juce::dontSendNotification);
    title.setFont(boldFont(12.5f));
    title.setColour(juce::Label::textColourId, textColour);
    title.setJustificationType(juce::Justification::centred);

    value.setFont(plainFont(12.0f));
    // 217 of 255, about 85 % opaque, so the value looks a little fainter than the title.
    value.setColour(juce::Label::textColourId, textColour.withAlpha((juce::uint8)0xD9));
    value.setJustificationType(juce::Justification::centred);

    for (auto* label : { &title, &value })
    {
        // The title overlaps the knob's bottom edge by a few units; letting clicks through keeps
        // that strip draggable.
        label->setInterceptsMouseClicks(false, false);
        content.addAndMakeVisible(label);
    }

    // noLane is not a valid index, so it must be ruled out before laneKnobs is touched.
    if (lane != ortl::noLane)
    {
        laneKnobs[(size_t)lane] = &knob;
        // These callbacks run beside the attachment's own listener, so the parameter still changes
        // as usual during the drag.
        knob.onDragStart = [this, lane] { gestureDragStarted(lane); };
        knob.onDragEnd = [this, lane] { gestureDragEnded(lane); };
    }
}

// Armed, a drag starts a recording on its lane. Unarmed, it erases a lane that is playing, so the
// loop doesn't fight the hand; in any other state no command is sent.
void TesselEditor::gestureDragStarted(int laneIndex)
{
    auto& lane = proc.lanes[(size_t)laneIndex];

    if (proc.recArmed.load())
        lane.command.store(ortl::LaneCommand::record);
    else if (lane.state.load() == ortl::LaneState::playing)
        lane.command.store(ortl::LaneCommand::erase);
}

void TesselEditor::gestureDragEnded(int laneIndex)
{
    auto& lane = proc.lanes[(size_t)laneIndex];

    // Commands are only requests, so after a very short drag the state may not say recording yet;
    // the pending record command covers that case. REC isn't consulted, so switching it off in
    // mid-drag still finishes the take.
    if (lane.state.load() == ortl::LaneState::recording || lane.command.load() == ortl::LaneCommand::record)
        lane.command.store(ortl::LaneCommand::finish);
}

void TesselEditor::setChoice(const juce::String& paramID, int index)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(proc.apvts.getParameter(paramID));

    // Covers both an unknown identifier and a parameter that isn't a choice; the click then does
    // nothing.
    if (choice == nullptr)
        return;

    // The begin and end calls let the host treat the click as one complete edit, for instance when
    // it writes automation.
    choice->beginChangeGesture();
    // Hosts work in 0..1, so the index is scaled by the last one: entry 1 of three becomes 0.5,
    // entry 2 becomes 1.
    choice->setValueNotifyingHost(choice->convertTo0to1((float)index));
    choice->endChangeGesture();
}

// Gives the value in the parameter's own units: decibels for "output", the index for a choice. An
// unknown identifier reads as 0 and can't be told apart from a real 0.
float TesselEditor::raw(const juce::String& paramID) const
{
    if (auto* value = proc.apvts.getRawParameterValue(paramID))
        return value->load();

    return 0.0f;
}

// Positions here and in layoutModule are design units on the 1120 x 724 surface;
// the window only scales that surface, by the same factor on both axes.
void TesselEditor::resized()
{
    // A window 1792 wide gives 1.6. Mouse positions go through the same transform, so the controls
    // need no scaling of their own.
    content.setTransform(juce::AffineTransform::scale((float)getWidth() / (float)designWidth));

    // The image's height follows the surface width; its plate adds 0.12 of that height on every side.
    if (logo.image.isValid())
    {
        // 0.052 of 1120 gives h = 58.24 and a margin of about 7, so the logo is 72 units high. The
        // width follows from the picture's proportions.
        const auto h = logo.heightFraction * (float)content.getWidth();
        const auto m = logo.margin ? 0.12f * h : 0.0f;
        const auto w = (float)logo.image.getWidth() * h / (float)logo.image.getHeight();
        logo.setSize(juce::roundToInt(w + 2.0f * m), juce::roundToInt(h + 2.0f * m));
        logo.toFront(false);
    }
    logo.setTopLeftPosition(1098 - logo.getWidth(), 14); // right edge at 1098, with or without an image

    for (int m = 0; m < 4; ++m)
    {
        // Panels start at x = 24, 296, 568 and 840, with gaps of 16; the last ends at 1096, level
        // with the footer. The bounds must be set before layoutModule, which reads them.
        mods[(size_t)m].bounds = { 24 + 272 * m, 104, 256, 452 };
        layoutModule(m);
    }

    footerArea = { 24, 572, 1072, 136 };

    orderLabel.setBounds(40, 582, 272, 18);
    orderBox.setBounds(40, 600, 250, 30);
    orderArea = { 40, 640, 250, 34 };

    calibLabel.setBounds(326, 582, 150, 18);
    calibBox.setBounds(326, 600, 150, 30);
    syncButton.setBounds(326, 640, 70, 30);
    // Starts at 400 and ends at 476, the right edge shared with the input level and quality boxes.
    bpmLabel.setBounds(syncButton.getRight() + 4, syncButton.getY(), 76, 30);
    qualityLabel.setBounds(326, 678, 58, 24);
    qualityBox.setBounds(386, 678, 90, 24);

    gestureLabel.setBounds(490, 582, 128, 18);
    recButton.setBounds(490, 600, 128, 30);
    clearButton.setBounds(490, 640, 128, 30);

    captureLabel.setBounds(632, 582, 260, 18);
    captureButton.setBounds(632, 607, 84, 84);
    prePostButton.setBounds(724, 606, 64, 28);
    capLevelKnob.setBounds(798, 596, 60, 60);
    // Ten units wider than the knob on each side, which keeps the text centred under it.
    capLevelTitle.setBounds(capLevelKnob.getX() - 10, capLevelKnob.getBottom() - 4, 80, 16);
    capLevelValue.setBounds(capLevelKnob.getX() - 10, capLevelTitle.getBottom() - 2, 80, 14);

    const std::tuple<TesselKnob*, juce::Label*, juce::Label*, int> globalKnobs[] = {
        { &mixKnob, &mixTitle, &mixValue, 906 }, { &outputKnob, &outputTitle, &outputValue, 1000 }
    };
    // Both knobs share one layout and differ only in x. The labels are 96 wide, the knob's 76 plus
    // 10 on each side.
    for (const auto& [knob, title, value, x] : globalKnobs)
    {
        knob->setBounds(x, 584, 76, 76);
        title->setBounds(knob->getX() - 10, knob->getBottom() - 2, 96, 15);
        value->setBounds(knob->getX() - 10, knob->getBottom() + 12, 96, 14);
    }
}

// Cuts the panel from top to bottom: each removeFromTop shrinks area, so the order of the calls is
// the order on screen. Inside the padding 228 x 428 remain; with five effect buttons, 124 go to
// the first knob row and 89 are left for the second.
void TesselEditor::layoutModule(int m)
{
    auto& ui = mods[(size_t)m];
    auto area = ui.bounds.reduced(14, 12);

    auto header = area.removeFromTop(30);
    // The button is 24 high in a header of 30, so it sits 3 units below the top.
    ui.onButton.setBounds(header.removeFromRight(52).withSizeKeepingCentre(52, 24));
    area.removeFromTop(8);

    for (auto* b : ui.effectButtons)
    {
        b->setBounds(area.removeFromTop(23));
        area.removeFromTop(4);
    }

    ui.desc.setBounds(area.removeFromTop(38));
    area.removeFromTop(4);

    const auto row1 = area.removeFromTop(124);
    // Takes whatever is left, so taller rows above shrink it. A knob of 52 with its labels needs
    // 78.
    const auto row2 = area;
    const auto leftHalf = [](juce::Rectangle<int> row) { return row.withWidth(row.getWidth() / 2); };
    const auto rightHalf = [](juce::Rectangle<int> row) { return row.withTrimmedLeft(row.getWidth() / 2); };

    // A knob of size k at the top of cell h, centred, with its title and value under it.
    const auto place = [](TesselKnob& knob, juce::Label& title, juce::Label& value, juce::Rectangle<int> h, int k)
    {
        // In a half row, 114 wide, a knob of 84 starts 57 - 42 = 15 units from the cell's left
        // edge.
        knob.setBounds(h.getX() + h.getWidth() / 2 - k / 2, h.getY(), k, k);
        title.setBounds(h.getX(), knob.getBottom() - 2, h.getWidth(), 15);
        value.setBounds(h.getX(), knob.getBottom() + 12, h.getWidth(), 14);
    };

    if (m < 3)
    {
        place(ui.k1, ui.k1Title, ui.k1Value, leftHalf(row1), 84);
        place(ui.amount, ui.amountTitle, ui.amountValue, rightHalf(row1), 84);
        place(ui.k2, ui.k2Title, ui.k2Value, leftHalf(row2), 52);
    }
    else
    {
        // TEXTURE has one big knob, so it gets the full row and a larger size; the filter buttons
        // take the place of the second small knob.
        place(ui.amount, ui.amountTitle, ui.amountValue, row1, 90);

        // 114 less 2 on each side leaves 110, and a third of that is 36 in whole units. The
        // buttons come out 34 wide with 2 units between them.
        auto strip = leftHalf(row2).reduced(2, 0);
        const auto cellWidth = strip.getWidth() / 3;

        for (auto* b : filterButtons)
        {
            const auto cell = strip.removeFromLeft(cellWidth);
            b->setBounds(cell.getX() + 1, row2.getY() + 12, cell.getWidth() - 2, 26);
        }
    }

    // Outside the branches because every module has a volume knob, in the same spot on each panel.
    place(ui.vol, ui.volTitle, ui.volValue, rightHalf(row2), 52);
}
