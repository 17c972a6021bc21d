// The bundle's LV2 entry point. The framework's wrapper is compiled into the bundle
// under the name juce_lv2_descriptor (see plugin/CMakeLists.txt); this descriptor
// forwards every call to it and guards what the wrapper does not:
// - a state string is handed on only when it is one the plug-in can have written
//   (the wrapper allocates whatever byte count the text announces and throws
//   std::bad_alloc for a negative or huge one), its length taken from its terminator
//   when the host's byte count is wrong;
// - no exception leaves the plug-in into the host.
#include "plugin/StateGuard.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#undef lv2_descriptor

extern "C" const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);

namespace
{
// The two URIDs the state guard needs, per instance. The host keeps the framework's own
// handle (its editor reaches the instance through it), so they are looked up by it.
struct StateUrids
{
    LV2_URID atomString = 0;
    LV2_URID stateKey = 0;
};

std::mutex registryMutex; // instantiate, cleanup and restore run on the host's non-audio threads
std::map<LV2_Handle, StateUrids> registry;

const LV2_Descriptor& framework()
{
    return *juce_lv2_descriptor(0);
}

const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*>(framework().extension_data(LV2_STATE__interface));
}

const LV2_URID_Map* findMap(const LV2_Feature* const* features)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*>((*f)->data);
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle,
                       const LV2_Feature* const* features) noexcept
{
    try
    {
        StateUrids urids;
        if (const auto* map = findMap(features))
        {
            urids.atomString = map->map(map->handle, LV2_ATOM__String);
            urids.stateKey = map->map(map->handle, (std::string(JucePlugin_LV2URI) + ":StateString").c_str());
        }
        LV2_Handle instance = framework().instantiate(&framework(), rate, bundle, features);
        if (instance != nullptr)
        {
            const std::lock_guard<std::mutex> lock(registryMutex);
            registry[instance] = urids;
        }
        return instance;
    }
    catch (...)
    {
        return nullptr;
    }
}

void activate(LV2_Handle instance) noexcept
{
    try
    {
        framework().activate(instance);
    }
    catch (...)
    {
    }
}

void run(LV2_Handle instance, uint32_t frames) noexcept
{
    try
    {
        framework().run(instance, frames);
    }
    catch (...)
    {
    }
}

void deactivate(LV2_Handle instance) noexcept
{
    try
    {
        framework().deactivate(instance);
    }
    catch (...)
    {
    }
}

void cleanup(LV2_Handle instance) noexcept
{
    try
    {
        {
            const std::lock_guard<std::mutex> lock(registryMutex);
            registry.erase(instance);
        }
        framework().cleanup(instance);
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
    StateUrids urids;
    bool refused = false;
};

const void* checkedRetrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                            uint32_t* flags) noexcept
{
    auto& r = *static_cast<Retrieval*>(handle);
    const void* value = r.retrieve(r.handle, key, size, type, flags);
    if (value == nullptr || key != r.urids.stateKey || *type != r.urids.atomString)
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

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                      const LV2_Feature* const* features) noexcept
{
    try
    {
        return frameworkState()->save(instance, store, handle, flags, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t flags, const LV2_Feature* const* features) noexcept
{
    try
    {
        Retrieval retrieval { retrieve, handle, {} };
        {
            const std::lock_guard<std::mutex> lock(registryMutex);
            const auto found = registry.find(instance);
            if (found != registry.end())
                retrieval.urids = found->second;
        }
        if (retrieval.urids.stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;
        const auto status = frameworkState()->restore(instance, checkedRetrieve, &retrieval, flags, features);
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
    static const LV2_Descriptor descriptor { framework().URI, instantiate,  framework().connect_port,
                                             activate,        run,          deactivate,
                                             cleanup,         extensionData };
    return &descriptor;
}
