// tessel-snapshot: renders the Orlo-Tessel editor, with a fresh processor's
// settings or a saved state, into a PNG. Needs no display.
//
//   tessel-snapshot OUT.png [--width W] [--state FILE]
//
// W is the window width in pixels (672 to 1792, default 1120); the height
// follows the 1120 : 724 ratio. FILE is a state saved by the application.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: tessel-snapshot OUT.png [--width W] [--state FILE]\n";
    return 2;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::File out;
    juce::File state;
    int width = TesselEditor::designWidth;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);

        if (arg == "--width" && i + 1 < argc)
            width = juce::String(argv[++i]).getIntValue();
        else if (arg == "--state" && i + 1 < argc)
            state = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg.startsWith("-") || out != juce::File())
            return usage();
        else
            out = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
    }

    if (out == juce::File())
        return usage();

    if (width < 672 || width > 1792)
    {
        std::cerr << "tessel-snapshot: width must be 672 to 1792\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TesselProcessor processor;

    if (state != juce::File())
    {
        juce::MemoryBlock data;
        if (!state.loadFileAsData(data))
        {
            std::cerr << "tessel-snapshot: cannot read " << state.getFullPathName() << "\n";
            return 1;
        }
        processor.setStateInformation(data.getData(), (int)data.getSize());
    }

    TesselEditor editor(processor);
    editor.setSize(width,
                   juce::roundToInt((float)width * TesselEditor::designHeight / (float)TesselEditor::designWidth));
    editor.timerCallback();

    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);

    out.deleteFile();
    juce::FileOutputStream stream(out);
    if (!stream.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, stream))
    {
        std::cerr << "tessel-snapshot: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }

    std::cout << out.getFullPathName() << " " << image.getWidth() << " x " << image.getHeight() << "\n";
    return 0;
}
