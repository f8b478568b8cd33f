// Loads the built Kelo.vst3 the way a Linux VST3 host does: dlopen of the
// bundle's shared object, ModuleEntry, GetPluginFactory, and the SDK's interfaces.
#define INIT_CLASS_IID
#include <pluginterfaces/base/funknown.cpp>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <pluginterfaces/base/ibstream.h>
#undef INIT_CLASS_IID

#include <gtest/gtest.h>
#include "support/Vst3TestHost.h"
#include <dlfcn.h>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <vector>
#include <map>
#include <string>

using namespace Steinberg;
using Vst3TestHost::MinimalHost;

namespace
{
    using EntryFunction   = bool (*) (void*);
    using ExitFunction    = bool (*)();
    using FactoryFunction = IPluginFactory* (*)();

    // Keeps the low byte of each 16-bit character, which is right for plain ASCII such as the bus
    // names compared here.
    std::string toAscii (const Vst::TChar* text)
    {
        std::string result;
        for (; *text != 0; ++text)
            result += (char) *text;
        return result;
    }

    std::string hexOf (const TUID id)
    {
        // An identifier takes 32 hex digits and a terminating zero, so 40 characters are enough.
        char text[40] = {};
        FUID::fromTUID (id).toString (text);
        return text;
    }

    // A host's project data: a growable block of bytes.
    struct MemoryStream  : public IBStream
    {
        // Reads from the shared position and stops at the end: with 10 bytes and position 8, a
        // request for 5 yields 2 and still returns kResultOk, so the caller learns of the short
        // read through done. The position must not lie past the end, or the unsigned subtraction
        // would wrap around.
        tresult PLUGIN_API read (void* buffer, int32 count, int32* done) override
        {
            const auto n = (int32) std::min<size_t> ((size_t) std::max (count, 0), bytes.size() - position);
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
            position += (size_t) n;
            if (done != nullptr) *done = n;
            return kResultOk;
        }

        // Overwrites from the position on and grows the block only when needed: 5 bytes written at
        // position 8 of 10 make it 13 long.
        tresult PLUGIN_API write (void* buffer, int32 count, int32* done) override
        {
            if (position + (size_t) count > bytes.size())
                bytes.resize (position + (size_t) count);
            std::memcpy (bytes.data() + position, buffer, (size_t) count);
            position += (size_t) count;
            if (done != nullptr) *done = count;
            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            // Any mode other than set or current counts from the end. The result is clamped to the
            // block, so 20 back from the end of 10 bytes lands at 0, which keeps the subtraction
            // in read() valid.
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();
            position = (size_t) std::clamp<int64> (base + pos, 0, (int64) bytes.size());
            if (result != nullptr) *result = (int64) position;
            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override  { *pos = (int64) position; return kResultOk; }

        // No other interface is offered, and obj is cleared so that a caller cannot pick up a
        // stale pointer.
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override  { *obj = nullptr; return kNoInterface; }
        // The stream lives on the test's stack, so references are not counted and release() must
        // not delete it.
        uint32 PLUGIN_API addRef() override  { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        std::vector<char> bytes;
        // Reading and writing share this position. After writing, it has to go back to 0 before
        // the same bytes can be read.
        size_t position = 0;
    };

    struct LoadedModule
    {
        LoadedModule()
        {
            // RTLD_NOW resolves the undefined functions at once, so a missing one fails here and
            // not in the middle of a test. RTLD_LOCAL keeps the module's symbols from serving
            // libraries loaded later.
            handle = dlopen (KELO_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
            // All the function pointers stay null after a failed load, which is why tests check
            // them before calling.
            if (handle == nullptr)
                return;

            entry   = (EntryFunction)   dlsym (handle, "ModuleEntry");
            exit    = (ExitFunction)    dlsym (handle, "ModuleExit");
            factory = (FactoryFunction) dlsym (handle, "GetPluginFactory");
        }

        void* handle = nullptr;
        EntryFunction entry = nullptr;
        ExitFunction exit = nullptr;
        FactoryFunction factory = nullptr;
    };

    // Hosts keep a module loaded for the life of the process; so do the tests.
    LoadedModule& module()
    {
        // Loaded on the first call, whichever test makes it, and shared by the later ones.
        static LoadedModule loaded;
        return loaded;
    }

    // The identifiers in their 32-hex-digit text form: role words, then "KeloKelo".
    const char* const componentId  = "ABCDEF019182FAEB4B656C6F4B656C6F";
    const char* const controllerId = "ABCDEF011234ABCD4B656C6F4B656C6F";
}

TEST (Vst3Module, ExportsTheLinuxEntryPoints)
{
    auto& m = module();
    ASSERT_NE (m.handle, nullptr) << dlerror();
    ASSERT_NE (m.entry, nullptr);
    ASSERT_NE (m.exit, nullptr);
    ASSERT_NE (m.factory, nullptr);

    // One process may enter the module several times, so repeated calls must succeed, with an exit
    // for each entry.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (m.entry (m.handle));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (m.exit());

    EXPECT_TRUE (m.entry (m.handle));   // stays entered for the tests below
}

TEST (Vst3Module, FactoryDescribesTheVendorAndTwoClasses)
{
    auto& m = module();
    ASSERT_NE (m.factory, nullptr);
    // The call returns a reference that the caller owns. Passing false makes the pointer take it
    // over without adding another, which would never be released.
    IPtr<IPluginFactory> factory (m.factory(), false);
    ASSERT_TRUE (factory);

    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Kelo Audio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);

    ASSERT_EQ (factory->countClasses(), 2);

    // Asks the same object for the newer interface; the pointer is null if the factory does not
    // offer it.
    FUnknownPtr<IPluginFactory2> factory2 (factory);
    ASSERT_TRUE (factory2);

    struct ClassCase { const char* category; const char* id; };
    // The order is part of the check: index 0 is the component and index 1 the controller, and the
    // tests below fetch the classes by these indices.
    const ClassCase classes[] = { { kVstAudioEffectClass, componentId },
                                  { kVstComponentControllerClass, controllerId } };

    for (int32 index = 0; index < 2; ++index)
    {
        PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (index, &c), kResultOk);
        EXPECT_STREQ (c.category, classes[index].category);
        EXPECT_EQ (hexOf (c.cid), classes[index].id);
        EXPECT_STREQ (c.name, "Kelo");
        EXPECT_STREQ (c.vendor, "Kelo Audio");
        EXPECT_STREQ (c.version, "3.4.0");
        EXPECT_STREQ (c.subCategories, "Fx|Generator");
        EXPECT_STREQ (c.sdkVersion, "VST 3.7.2");
        EXPECT_EQ (c.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (c.classFlags, 0u);
    }

    // "KeloKelo" closes every identifier, first character first.
    PClassInfo component;
    ASSERT_EQ (factory->getClassInfo (0, &component), kResultOk);
    // The identifier is 16 raw bytes with no terminator, so its second half is compared with
    // memcmp and not as a string.
    EXPECT_EQ (std::memcmp (component.cid + 8, "KeloKelo", 8), 0);
}

TEST (Vst3Module, ComponentHasOneStereoOutputAndNoEventBuses)
{
    MinimalHost host;   // outlives the objects that hold it
    auto& m = module();
    ASSERT_NE (m.factory, nullptr);
    IPtr<IPluginFactory> factory (m.factory(), false);

    PClassInfo componentInfo, controllerInfo;
    factory->getClassInfo (0, &componentInfo);
    factory->getClassInfo (1, &controllerInfo);

    Vst::IComponent* rawComponent = nullptr;
    // createInstance hands over a reference through the raw pointer. The IPtr adopts it with
    // false, so it is released exactly once, even when a later assertion leaves the test early.
    ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &rawComponent), kResultOk);
    IPtr<Vst::IComponent> component (rawComponent, false);

    // A component has to be initialized before its buses are queried.
    ASSERT_EQ (component->initialize (&host), kResultOk);

    TUID controllerClass;
    ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
    // A host finds the matching controller through this identifier, so it must be the one the
    // factory lists.
    EXPECT_EQ (hexOf (controllerClass), hexOf (controllerInfo.cid));

    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 0);
    // Asserted, not just expected, because the queries below use output bus 0.
    ASSERT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);

    Vst::BusInfo bus;
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, bus), kResultOk);
    EXPECT_EQ (toAscii (bus.name), "Output");
    EXPECT_EQ (bus.channelCount, 2);

    // Another interface of the component, holding a reference of its own.
    FUnknownPtr<Vst::IAudioProcessor> processor (component);
    ASSERT_TRUE (processor);
    Vst::SpeakerArrangement arrangement = 0;
    ASSERT_EQ (processor->getBusArrangement (Vst::kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);

    // terminate() has to come before the last references go, which happens when the pointers leave
    // this scope.
    EXPECT_EQ (component->terminate(), kResultOk);
}

TEST (Vst3Module, ControllerExposesOnlyTheBypassParameter)
{
    MinimalHost host;   // outlives the objects that hold it
    auto& m = module();
    ASSERT_NE (m.factory, nullptr);
    IPtr<IPluginFactory> factory (m.factory(), false);

    PClassInfo componentInfo, controllerInfo;
    factory->getClassInfo (0, &componentInfo);
    factory->getClassInfo (1, &controllerInfo);

    Vst::IComponent* rawComponent = nullptr;
    Vst::IEditController* rawController = nullptr;
    ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &rawComponent), kResultOk);
    // The controller is created as an object of its own, not obtained from the component.
    ASSERT_EQ (factory->createInstance (controllerInfo.cid, Vst::IEditController::iid, (void**) &rawController), kResultOk);
    IPtr<Vst::IComponent> component (rawComponent, false);
    IPtr<Vst::IEditController> controller (rawController, false);

    ASSERT_EQ (component->initialize (&host), kResultOk);
    ASSERT_EQ (controller->initialize (&host), kResultOk);

    // Connected as hosts connect a separate component and controller.
    FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
    ASSERT_TRUE (componentPoint && controllerPoint);
    // Each side is told about the other, so the link needs two calls, and two more to undo it
    // before either object is terminated.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    ASSERT_EQ (controller->getParameterCount(), 1);

    Vst::ParameterInfo parameter;
    ASSERT_EQ (controller->getParameterInfo (0, parameter), kResultOk);
    // Tests the one bit, so the parameter may carry further flags, such as being automatable.
    EXPECT_NE (parameter.flags & Vst::ParameterInfo::kIsBypass, 0);

    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    EXPECT_EQ (controller->terminate(), kResultOk);
    EXPECT_EQ (component->terminate(), kResultOk);
}

TEST (Vst3Module, FactoriesFromTwoCallsOutliveEachOther)
{
    auto& m = module();
    ASSERT_NE (m.factory, nullptr);
    // Raw pointers keep the moment of each release explicit. Whether both calls return one shared
    // object or two, each must add a reference of its own.
    auto* first = m.factory();
    auto* second = m.factory();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Were the references not counted per call, this would destroy the factory that second still
    // points to.
    first->release();

    PFactoryInfo info;
    EXPECT_EQ (second->getFactoryInfo (&info), kResultOk);
    EXPECT_EQ (second->countClasses(), 2);
    second->release();
}

TEST (Vst3Module, ProcessesSilenceAtSeveralRatesAndBlockSizes)
{
    MinimalHost host;   // outlives the objects that hold it
    auto& m = module();
    ASSERT_NE (m.factory, nullptr);
    IPtr<IPluginFactory> factory (m.factory(), false);
    PClassInfo componentInfo;
    factory->getClassInfo (0, &componentInfo);

    Vst::IComponent* rawComponent = nullptr;
    ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &rawComponent), kResultOk);
    IPtr<Vst::IComponent> component (rawComponent, false);
    ASSERT_EQ (component->initialize (&host), kResultOk);
    FUnknownPtr<Vst::IAudioProcessor> processor (component);

    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono, stereo = Vst::SpeakerArr::kStereo, surround = Vst::SpeakerArr::k51;
    // Mono and stereo are accepted, 5.1 is refused. Stereo comes last because the blocks below
    // carry two channels, and all this happens before the component is active, when arrangements
    // may be changed.
    EXPECT_EQ (processor->setBusArrangements (nullptr, 0, &surround, 1), kResultFalse);
    EXPECT_EQ (processor->setBusArrangements (nullptr, 0, &mono, 1), kResultTrue);
    EXPECT_EQ (processor->setBusArrangements (nullptr, 0, &stereo, 1), kResultTrue);

    // As hosts do, the bus that will be processed is activated first.
    ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);

    // Blocks up to the announced maximum, odd sizes among them: a host may not
    // go beyond the maximum it announced.
    constexpr int32 maxBlock = 8192;
    std::vector<float> left (8192), right (8192);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        // The order is fixed by the interface: set up while inactive, then activate, then start
        // processing. The end of the loop undoes this in reverse, so that the next rate can be set
        // up.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);

        // A block of 0 samples is legal and must succeed too; 17, 511 and 4097 are not multiples
        // of a usual block size.
        for (const int32 size : { 0, 1, 17, 511, 1024, 4097, maxBlock })
        {
            // Filled with values other than zero, so silence afterwards proves that the plug-in
            // wrote the samples and did not just leave the buffer alone.
            std::fill (left.begin(), left.end(), 0.5f);
            std::fill (right.begin(), right.end(), -0.5f);
            float* channels[] = { left.data(), right.data() };
            Vst::AudioBusBuffers output;
            output.numChannels = 2;
            output.channelBuffers32 = channels;

            // The constructor clears the remaining members, so the plug-in gets no inputs, events,
            // parameter changes or transport information and must cope with null pointers there.
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = size;
            data.numOutputs = 1;
            data.outputs = &output;

            EXPECT_EQ (processor->process (data), kResultOk) << rate << " " << size;
            // Checks just the part that was asked for. The assertion ends the test at the first
            // wrong sample, which saves thousands of messages.
            for (int32 i = 0; i < size; ++i)
                ASSERT_TRUE (left[(size_t) i] == 0.0f && right[(size_t) i] == 0.0f) << rate << " " << size << " " << i;
        }

        processor->setProcessing (false);
        component->setActive (false);
    }

    // The project state round-trips, and anything else handed in is ignored.
    MemoryStream state;
    EXPECT_EQ (component->getState (&state), kResultOk);
    // getState() leaves the position behind the last byte it wrote; without this, setState() would
    // find nothing to read.
    state.position = 0;
    EXPECT_EQ (component->setState (&state), kResultOk);

    MemoryStream foreign;
    const char junk[] = "another plug-in's project data \x01\x02\x03";
    // sizeof counts the terminating zero as well. The cast is needed because write() takes a
    // non-const pointer, though it only copies from it.
    foreign.write (const_cast<char*> (junk), (int32) sizeof (junk), nullptr);
    foreign.position = 0;
    // The result is left open, since refusing and ignoring are both acceptable. What counts is
    // that the component survives and still terminates properly.
    component->setState (&foreign);

    EXPECT_EQ (component->terminate(), kResultOk);
}
