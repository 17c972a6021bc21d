// Shared fixture of the editor tests: a real processor and its real editor on
// the message thread, parameter setters, synthetic mouse events, a repaint
// counter and an off-screen render of the 1120 x 724 surface.
#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

namespace editortest
{
// Outside a JUCE application nothing catches X errors, and a bare X server
// answers some of JUCE's property requests with errors that would end the program.
inline void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);

    if (auto* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "XSetErrorHandler")))
            set([](void*, void*) { return 0; });
}

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ignoreXErrors();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// Counts the repaint requests that reach a component: a whole-component
// repaint() and the partial ones that its children pass up.
struct RepaintCounter : juce::CachedComponentImage
{
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++whole;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++partial;
        return true;
    }
    void releaseResources() override {}

    int whole = 0;
    int partial = 0;
};

inline RepaintCounter& countRepaints(juce::Component& c)
{
    auto* counter = new RepaintCounter();
    c.setCachedComponentImage(counter); // owned by the component from here on
    counter->whole = 0;
    counter->partial = 0;
    return *counter;
}

inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             pos,
             juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &c,
             &c,
             now,
             downPos,
             now,
             1,
             dragged };
}

// A knob drag opens the value bubble as a desktop window, which needs an X server. Without one
// the test is skipped on a developer's machine; under CI (CI set) a missing display fails it.
#define ORTL_SKIP_WITHOUT_DISPLAY()                                                                                    \
    if (std::getenv("DISPLAY") == nullptr && std::getenv("CI") != nullptr)                                             \
        GTEST_FAIL() << "needs an X display (scripts/test.sh starts Xvfb)";                                            \
    else if (std::getenv("DISPLAY") == nullptr)                                                                        \
    GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)"

// Press in the middle of a component, move up by dy pixels, release.
inline void drag(juce::Component& c, float dy, const std::function<void()>& whileDown = {})
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto moved = centre.translated(0.0f, -dy);
    c.mouseDown(mouseEvent(c, centre, centre, false));
    c.mouseDrag(mouseEvent(c, moved, centre, true));
    if (whileDown)
        whileDown();
    c.mouseUp(mouseEvent(c, moved, centre, true));
}

inline void click(juce::Component& c)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    c.mouseDown(mouseEvent(c, centre, centre, false));
    c.mouseUp(mouseEvent(c, centre, centre, false));
}

struct EditorFixture : ::testing::Test
{
    TesselProcessor proc;
    std::unique_ptr<TesselEditor> editor = std::make_unique<TesselEditor>(proc);

    juce::RangedAudioParameter& param(const juce::String& id)
    {
        auto* p = proc.apvts.getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }

    // Sets a parameter to a plain value (choice index, 0/1, knob value, dB) as a host would.
    void set(const juce::String& id, float plainValue)
    {
        auto& p = param(id);
        p.setValueNotifyingHost(p.convertTo0to1(plainValue));
    }

    float raw(const juce::String& id) { return proc.apvts.getRawParameterValue(id)->load(); }

    void tick() { editor->timerCallback(); }

    juce::Image render() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }
};

inline juce::String hex(juce::Colour c)
{
    return juce::String::toHexString(c.getARGB());
}
} // namespace editortest
