// Loads the built LV2 module the way a host does (dlopen, lv2_descriptor,
// instantiate) with the features and options that real hosts pass.
#include <gtest/gtest.h>
#include "plugin/Lv2Options.h"
#include "support/Lv2TestHost.h"
#include "support/Lv2UridMap.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <juce_core/juce_core.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    struct IntegerOption
    {
        const char* type;
        uint32_t size;
    };
} // namespace

// Hosts keep block lengths in the integer size of their own code: an Int of
// 8 bytes (a size_t), a Long of 4. Each is read, whatever the size.
TEST (Lv2Module, InstantiatesWithTheIntegerOptionsHostsPass)
{
    auto* module = ::dlopen (KELO_TEST_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << ::dlerror();
    const auto entry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (module, "lv2_descriptor"));
    ASSERT_NE (entry, nullptr);
    const auto* descriptor = entry (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (entry (1), nullptr);
    EXPECT_STREQ (descriptor->URI, "https://app.kelo.audio/plugins/kelo");

    const IntegerOption cases[] = {
        {LV2_ATOM__Int, 4},
        {LV2_ATOM__Int, 8},
        {LV2_ATOM__Long, 8},
        {LV2_ATOM__Long, 4},
    };

    for (const auto& c : cases)
    {
        Lv2UridMap map;
        const int64_t blockLength = 512; // little-endian: its first 4 bytes are an int32_t of the same value
        const float rate = 48000.0f;
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), c.size, map (c.type), &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, map ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), map (LV2_ATOM__Float), &rate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        const LV2_Feature mapFeature{LV2_URID__map, &map.feature};
        const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options)};
        const LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &bounded, nullptr};

        auto* instance = descriptor->instantiate (descriptor, 48000.0, "/nowhere/", features);
        EXPECT_NE (instance, nullptr) << c.type << " of " << c.size << " bytes";
        if (instance != nullptr)
            descriptor->cleanup (instance);
    }

    ::dlclose (module);
}

TEST (Lv2Module, OptionsAreRetypedOnlyWhereTheSizeSaysSo)
{
    const LV2_URID intType = 1, longType = 2, floatType = 3;
    const int64_t value = 7;
    // The keys 10 to 15 differ so that a reordered result would show.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, 10, 4, intType, &value},
        {LV2_OPTIONS_INSTANCE, 0, 11, 8, intType, &value},
        {LV2_OPTIONS_INSTANCE, 0, 12, 8, longType, &value},
        {LV2_OPTIONS_INSTANCE, 0, 13, 4, longType, &value},
        {LV2_OPTIONS_INSTANCE, 0, 14, 4, floatType, &value},
        {LV2_OPTIONS_INSTANCE, 0, 15, 2, intType, &value},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    // Only two entries change: the 8-byte Int becomes a Long and the 4-byte Long an Int. The Float
    // stays though it has 4 bytes, and so does the 2-byte Int, whose size fits neither type.
    const LV2_URID expectedTypes[] = {intType, longType, longType, intType, floatType, intType, 0};

    const auto typed = withIntegersTypedBySize (options, intType, longType);
    // The sizes match only if the closing entry is kept, seven in all.
    ASSERT_EQ (typed.size(), std::size (options));

    for (size_t i = 0; i < typed.size(); ++i)
    {
        EXPECT_EQ (typed[i].type, expectedTypes[i]) << i;
        EXPECT_EQ (typed[i].key, options[i].key) << i;
        EXPECT_EQ (typed[i].size, options[i].size) << i;
        // The pointers are compared, not the numbers: the result refers to the caller's value,
        // which must outlive it.
        EXPECT_EQ (typed[i].value, options[i].value) << i;
    }

    // A host may pass no options; the result is then empty, without even a closing entry.
    EXPECT_TRUE (withIntegersTypedBySize (nullptr, intType, longType).empty());
}

namespace
{
    // A value in the bytes of the type an option says it has.
    enum class Bytes { int32, int64, float32, float64 };

    struct Encoded
    {
        Encoded (Bytes bytes, double value)
        {
            switch (bytes)
            {
                case Bytes::int32:   { const auto v = (int32_t) value; std::memcpy (data, &v, sizeof (v)); break; }
                case Bytes::int64:   { const auto v = (int64_t) value; std::memcpy (data, &v, sizeof (v)); break; }
                case Bytes::float32: { const auto v = (float) value;   std::memcpy (data, &v, sizeof (v)); break; }
                case Bytes::float64: { std::memcpy (data, &value, sizeof (value)); break; }
            }
        }

        alignas (8) unsigned char data[8] {};
    };
} // namespace

// The block length must be a number in range in a type the rule reads; any
// other type (a Bool, which the framework would read as a number, a type it
// does not know, a size that is not the type's) is refused, whatever it holds.
TEST (Lv2Module, ABlockLengthIsANumberInRangeOfATypeTheRuleReads)
{
    struct BlockLengthRule
    {
        const char* type;
        uint32_t size;
        Bytes bytes;
        double value;
        bool accepted;
    };

    const auto infinity = std::numeric_limits<double>::infinity();
    const auto notANumber = std::numeric_limits<double>::quiet_NaN();
    const auto most = (double) maximumUsableBlockLength;

    const BlockLengthRule cases[] = {
        {LV2_ATOM__Int,    4, Bytes::int32,   1,            true},
        {LV2_ATOM__Int,    4, Bytes::int32,   512,          true},
        {LV2_ATOM__Int,    4, Bytes::int32,   most,         true},
        {LV2_ATOM__Int,    4, Bytes::int32,   most + 1,     false},
        {LV2_ATOM__Int,    4, Bytes::int32,   0,            false},
        {LV2_ATOM__Int,    4, Bytes::int32,   -1,           false},
        {LV2_ATOM__Int,    8, Bytes::int64,   4096,         true},   // read as a Long
        {LV2_ATOM__Int,    8, Bytes::int64,   -1,           false},
        {LV2_ATOM__Long,   8, Bytes::int64,   most,         true},
        {LV2_ATOM__Long,   8, Bytes::int64,   1e12,         false},
        {LV2_ATOM__Long,   4, Bytes::int32,   1024,         true},   // read as an Int
        {LV2_ATOM__Float,  4, Bytes::float32, 512,          true},
        {LV2_ATOM__Float,  4, Bytes::float32, 0.5,          false},
        {LV2_ATOM__Float,  4, Bytes::float32, notANumber,   false},
        {LV2_ATOM__Float,  4, Bytes::float32, infinity,     false},
        {LV2_ATOM__Float,  4, Bytes::float32, 1e30,         false},
        {LV2_ATOM__Double, 8, Bytes::float64, 2048,         true},
        {LV2_ATOM__Double, 8, Bytes::float64, -infinity,    false},
        {LV2_ATOM__Double, 8, Bytes::float64, notANumber,   false},
        {LV2_ATOM__Double, 8, Bytes::float64, 1e300,        false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   512,          false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   1,            false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   -1,           false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   2147483647,   false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   200000000,    false},
        {LV2_ATOM__String, 4, Bytes::int32,   512,          false},
        {LV2_ATOM__URID,   4, Bytes::int32,   512,          false},
        {LV2_ATOM__Float,  8, Bytes::float64, 512,          false},
        {LV2_ATOM__Double, 4, Bytes::float32, 512,          false},
        {LV2_ATOM__Int,    2, Bytes::int32,   512,          false},
    };

    for (const auto& c : cases)
    {
        Lv2UridMap map;
        const Lv2NumericTypes types{map (LV2_ATOM__Int), map (LV2_ATOM__Long), map (LV2_ATOM__Float), map (LV2_ATOM__Double), map (LV2_ATOM__Bool)};
        const auto key = map (LV2_BUF_SIZE__maxBlockLength);
        const Encoded value (c.bytes, c.value);
        const float rate = 48000.0f;
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, map ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), map (LV2_ATOM__Float), &rate},
            {LV2_OPTIONS_INSTANCE, 0, key, c.size, map (c.type), value.data},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };

        EXPECT_EQ (blockLengthIsUsable (withIntegersTypedBySize (options, types.intType, types.longType), key, types), c.accepted)
            << c.value << " as " << c.type << " of " << c.size << " bytes";
    }
}

// Where the framework finds the block length: the first option with its key,
// in the options before the first without a value. None there is refused.
TEST (Lv2Module, TheBlockLengthJudgedIsTheOneTheFrameworkFinds)
{
    Lv2UridMap map;
    const Lv2NumericTypes types{map (LV2_ATOM__Int), map (LV2_ATOM__Long), map (LV2_ATOM__Float), map (LV2_ATOM__Double), map (LV2_ATOM__Bool)};
    const auto key = map (LV2_BUF_SIZE__maxBlockLength), other = map (LV2_BUF_SIZE__minBlockLength);
    const int32_t good = 512, bad = -1;
    const auto optionOf = [&] (LV2_URID k, const int32_t* v) { return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, k, 4, types.intType, v}; };
    const LV2_Options_Option end{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

    EXPECT_TRUE (blockLengthIsUsable ({optionOf (other, &bad), optionOf (key, &good), optionOf (key, &bad), end}, key, types));
    EXPECT_FALSE (blockLengthIsUsable ({optionOf (key, &bad), optionOf (key, &good), end}, key, types));
    EXPECT_FALSE (blockLengthIsUsable ({optionOf (other, &good), end}, key, types)) << "none";
    EXPECT_FALSE (blockLengthIsUsable ({optionOf (other, &good), optionOf (key, nullptr), optionOf (key, &good), end}, key, types))
        << "after an option without a value";
    EXPECT_FALSE (blockLengthIsUsable ({}, key, types));
}

// The framework tries a Bool first, then Int, Long, Float and Double: where a
// host's map gives two of them one number, the value is judged as the
// framework would read it, and refused where that is as a Bool.
TEST (Lv2Module, ABlockLengthIsJudgedInTheTypeTheFrameworkTriesFirst)
{
    const LV2_URID key = 10;
    const float asFloat = 512.0f;   // as a Bool, its bits read 1140850688
    const int32_t asInt = 512;
    const auto optionOf = [&] (LV2_URID type, const void* value) { return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, key, 4, type, value}; };
    const LV2_Options_Option end{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

    const Lv2NumericTypes boolIsFloat{1, 2, 3, 4, 3};
    EXPECT_FALSE (blockLengthIsUsable ({optionOf (3, &asFloat), end}, key, boolIsFloat));

    const Lv2NumericTypes intIsFloat{1, 2, 1, 4, 5};
    EXPECT_TRUE (blockLengthIsUsable ({optionOf (1, &asInt), end}, key, intIsFloat));

    const Lv2NumericTypes boolIsInt{1, 2, 3, 4, 1};
    EXPECT_FALSE (blockLengthIsUsable ({optionOf (1, &asInt), end}, key, boolIsInt));
}

namespace
{
    // Instantiates the module as a host does with these features, and ends
    // the process: 10 when an instance was made (and cleaned up), 20 when not.
    [[noreturn]] void instantiateAndExit (const LV2_Feature* const* features)
    {
        // The largest block length the rule allows takes 128 MiB.
        limitThisHost (rlim_t (1) << 30);
        auto* module = ::dlopen (KELO_TEST_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
        const auto* descriptor = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (module, "lv2_descriptor")) (0);
        auto* instance = descriptor->instantiate (descriptor, 48000.0, "/nowhere/", features);
        const bool made = instance != nullptr;
        if (made)
            descriptor->cleanup (instance);
        std::_Exit (made ? 10 : 20);
    }

    // The same with only this block length, in the bytes of its type.
    [[noreturn]] void instantiateWithBlockLengthAndExit (const char* type, uint32_t size, Bytes bytes, double number)
    {
        const Encoded value (bytes, number);
        Lv2UridMap map;
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), size, map (type), value.data},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        const LV2_Feature mapFeature{LV2_URID__map, &map.feature};
        const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options)};
        const LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &bounded, nullptr};
        instantiateAndExit (features);
    }
} // namespace

// A block length no host can mean (none, negative, more than memory holds,
// or not a number at all) is refused as LV2 refuses: no instance, and the
// host goes on, within its memory.
TEST (Lv2Module, RefusesBlockLengthsThatCannotBeMeant)
{
    struct BlockLengthCase
    {
        const char* type;
        uint32_t size;
        Bytes bytes;
        double value;
        bool instantiates;
    };

    const BlockLengthCase cases[] = {
        {LV2_ATOM__Int,    4, Bytes::int32,   4096,           true},
        {LV2_ATOM__Long,   8, Bytes::int64,   1 << 20,        true},
        {LV2_ATOM__Double, 8, Bytes::float64, 1024,           true},
        {LV2_ATOM__Int,    4, Bytes::int32,   0,              false},
        {LV2_ATOM__Int,    4, Bytes::int32,   -1,             false},
        {LV2_ATOM__Int,    4, Bytes::int32,   -5,             false},
        {LV2_ATOM__Long,   8, Bytes::int64,   -4096,          false},
        {LV2_ATOM__Int,    4, Bytes::int32,   INT32_MAX,      false},
        {LV2_ATOM__Long,   8, Bytes::int64,   1099511627776., false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   -1,             false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   0,              false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   INT32_MAX,      false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   200000000,      false},
        {LV2_ATOM__Bool,   4, Bytes::int32,   512,            false},
        {LV2_ATOM__Float,  4, Bytes::float32, -1,             false},
    };

    // Each in a child: a host given a broken instance ends there.
    for (const auto& c : cases)
        EXPECT_EXIT (instantiateWithBlockLengthAndExit (c.type, c.size, c.bytes, c.value), ::testing::ExitedWithCode (c.instantiates ? 10 : 20), "")
            << c.value << " as " << c.type;
}

namespace
{
    enum class OptionsGiven { asHostsDo, withoutTheFeature, withoutItsData, withoutTheMap };

    // As instantiateWithBlockLengthAndExit, with a block length of 512 and the
    // sample rate as an option of the given type.
    [[noreturn]] void instantiateWithOptionsAndExit (OptionsGiven given, const char* rateType, uint32_t rateSize)
    {
        Lv2UridMap map;
        const int32_t blockLength = 512;
        const double rate = 48000.0;   // the framework takes the rate from instantiate; the option passes as it came
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, map ("http://lv2plug.in/ns/ext/parameters#sampleRate"), rateSize, map (rateType), &rate},
            {LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        const LV2_Feature mapFeature{LV2_URID__map, &map.feature};
        const LV2_Feature optionsFeature{LV2_OPTIONS__options, given == OptionsGiven::withoutItsData ? nullptr : const_cast<LV2_Options_Option*> (options)};
        const LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        std::vector<const LV2_Feature*> features{&bounded};
        if (given != OptionsGiven::withoutTheMap)
            features.push_back (&mapFeature);
        if (given != OptionsGiven::withoutTheFeature)
            features.push_back (&optionsFeature);
        features.push_back (nullptr);
        instantiateAndExit (features.data());
    }
} // namespace

// The sample rate comes as an option of any numeric type; without options,
// or without the map to read them, the host gets no instance and goes on.
TEST (Lv2Module, InstantiatesWhereTheOptionsCanBeReadAndOtherwiseRefuses)
{
    struct OptionsCase
    {
        OptionsGiven given;
        const char* rateType;
        uint32_t rateSize;
        bool instantiates;
    };

    const OptionsCase cases[] = {
        {OptionsGiven::asHostsDo, LV2_ATOM__Float, 4, true},
        {OptionsGiven::asHostsDo, LV2_ATOM__Double, 8, true},
        {OptionsGiven::asHostsDo, LV2_ATOM__Int, 4, true},
        {OptionsGiven::asHostsDo, LV2_ATOM__Int, 8, true},
        {OptionsGiven::withoutTheFeature, LV2_ATOM__Float, 4, false},
        {OptionsGiven::withoutItsData, LV2_ATOM__Float, 4, false},
        {OptionsGiven::withoutTheMap, LV2_ATOM__Float, 4, false},
    };

    for (const auto& c : cases)
        EXPECT_EXIT (instantiateWithOptionsAndExit (c.given, c.rateType, c.rateSize), ::testing::ExitedWithCode (c.instantiates ? 10 : 20), "")
            << static_cast<int> (c.given) << ", the rate as " << c.rateType << " of " << c.rateSize;
}

namespace
{
    enum class ScaleGiven { atOpening, later };

    struct ScaleCase
    {
        ScaleGiven given;
        const char* type;
        uint32_t size;
        Bytes bytes;
        double scale;
        float drawnAt;
    };

    // The editor in the tests' host, with the scale given as the case says,
    // in a child limited as a host is: what it asked its host for goes to
    // sizes as "width height" lines (with "later" where the later scale is
    // given), what it said to errors, and it ends with 0 when the host lived.
    [[noreturn]] void openEditorAndExit (const ScaleCase& c, int sizes, const char* errors)
    {
        ::dup2 (::open (errors, O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        limitThisHost (rlim_t (8) << 30);

        Lv2TestHost host (KELO_TEST_LV2_MODULE);
        host.sizesOut = sizes;
        const Encoded scale (c.bytes, c.scale);
        const auto scaleKey = host.map (LV2_UI__scaleFactor);
        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, scaleKey, c.size, host.map (c.type), scale.data },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Options_Option noOptions[] = { { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        if (! host.openEditor (c.given == ScaleGiven::atOpening ? options : noOptions))
            std::_Exit (3);

        host.runFor (std::chrono::milliseconds (500));
        if (c.given == ScaleGiven::later)
        {
            [[maybe_unused]] const auto written = ::write (sizes, "later\n", 6);
            host.setEditorOptions (options);
        }
        host.runFor (std::chrono::milliseconds (1500));
        host.closeEditor();
        std::_Exit (0);
    }
} // namespace

// A host's ui:scaleFactor is the editor's scale only within what displays
// have; any other is read as 1 and said once. The sizes the editor asks its
// host for stay within its limits at that scale, and the host lives, within
// its memory.
TEST (Lv2Editor, AHostsScaleIsBoundedAndEverySizeAskedFitsIt)
{
    if (::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    const auto infinity = std::numeric_limits<double>::infinity();
    const ScaleCase cases[] = {
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, 1,           1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, 2,           2.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Double, 8, Bytes::float64, 4,           4.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, 100,         1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, 1e6,         1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Double, 8, Bytes::float64, 1e300,       1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, infinity,    1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, std::nan (""), 1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, 0,           1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Float,  4, Bytes::float32, -1,          1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Int,    4, Bytes::int32,   100,         1.0f },
        { ScaleGiven::atOpening, LV2_ATOM__Bool,   4, Bytes::int32,   0,           1.0f },
        { ScaleGiven::later,     LV2_ATOM__Float,  4, Bytes::float32, 2,           2.0f },
        { ScaleGiven::later,     LV2_ATOM__Float,  4, Bytes::float32, 100,         1.0f },
        { ScaleGiven::later,     LV2_ATOM__Float,  4, Bytes::float32, infinity,    1.0f },
        { ScaleGiven::later,     LV2_ATOM__Float,  4, Bytes::float32, 0,           1.0f },
    };

    const auto errors = juce::File::createTempFile (".log");

    for (const auto& c : cases)
    {
        const auto what = std::to_string (c.scale) + " as " + c.type + (c.given == ScaleGiven::later ? ", given later" : "");
        int sizes[2];
        ASSERT_EQ (::pipe (sizes), 0);
        const auto child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::close (sizes[0]);
            openEditorAndExit (c, sizes[1], errors.getFullPathName().toRawUTF8());
        }

        ::close (sizes[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read (sizes[0], buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) got);
        ::close (sizes[0]);
        int status = 0;
        ::waitpid (child, &status, 0);

        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << what << ": the host " << (WIFSIGNALED (status) ? "died of signal " + std::to_string (WTERMSIG (status)) : "ended with " + std::to_string (WEXITSTATUS (status)));

        const auto said = juce::StringArray::fromLines (errors.loadFileAsString());
        const auto sayings = std::count_if (said.begin(), said.end(), [] (const juce::String& line) { return line.contains ("scale"); });
        EXPECT_EQ (sayings, c.drawnAt == (float) c.scale ? 0 : 1) << what << ":\n" << errors.loadFileAsString();

        // Each size asked with the scale it was asked at: 1 until a later one.
        struct Asked
        {
            int width, height;
            float scale;
        };

        std::vector<Asked> asked;
        auto scale = c.given == ScaleGiven::later ? 1.0f : c.drawnAt;
        for (const auto& line : juce::StringArray::fromLines (text))
        {
            if (line == "later")
                scale = c.drawnAt;
            else if (line.isNotEmpty())
                asked.push_back ({ line.upToFirstOccurrenceOf (" ", false, false).getIntValue(), line.fromFirstOccurrenceOf (" ", false, false).getIntValue(), scale });
        }

        const auto scaled = [] (int logical, float s) { return (int) std::lround ((double) logical * (double) s); };
        EXPECT_FALSE (asked.empty()) << what << ": never asked for a size";

        for (const auto& a : asked)
        {
            EXPECT_TRUE (a.width >= scaled (660, a.scale) - 1 && a.width <= scaled (2200, a.scale) + 1
                         && a.height >= scaled (420, a.scale) - 1 && a.height <= scaled (1400, a.scale) + 1)
                << what << ": asked for " << a.width << " x " << a.height;
        }

        if (! asked.empty())
        {
            EXPECT_NEAR (asked.back().width, scaled (1100, c.drawnAt), 1) << what << ", asked for:\n" << text;
            EXPECT_NEAR (asked.back().height, scaled (700, c.drawnAt), 1) << what << ", asked for:\n" << text;
        }
    }

    errors.deleteFile();
}

namespace
{
    struct Area
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // The window the framework puts the editor in (the host window's child),
    // and the largest window inside it: the page's.
    std::pair<Area, Area> editorAndPage (Display* display, Window hostWindow)
    {
        const auto childrenOf = [display] (Window w)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            std::vector<Window> found;
            if (XQueryTree (display, w, &root, &parent, &children, &count) != 0 && children != nullptr)
            {
                found.assign (children, children + count);
                XFree (children);
            }
            return found;
        };
        const auto areaOf = [display] (Window w)
        {
            XWindowAttributes a {};
            XGetWindowAttributes (display, w, &a);
            return Area { a.x, a.y, a.width, a.height };
        };

        const auto editors = childrenOf (hostWindow);
        if (editors.empty())
            return {};

        const auto editor = areaOf (editors.front());
        Area page;
        for (const auto child : childrenOf (editors.front()))
            if (const auto a = areaOf (child); (juce::int64) a.width * a.height > (juce::int64) page.width * page.height)
                page = a;

        return { editor, page };
    }

    // The editor in the tests' host, which sets each of sizes through the
    // editor's resize interface, as a host does when its window is resized;
    // after each, "editor x y w h page x y w h" goes to out. Ends with 0 when
    // the host lived.
    [[noreturn]] void resizeEditorAndExit (const std::vector<std::pair<int, int>>& sizes, int out)
    {
        limitThisHost (rlim_t (8) << 30);

        Lv2TestHost host (KELO_TEST_LV2_MODULE);
        const LV2_Options_Option noOptions[] = { { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        const auto* resize = host.ui != nullptr ? static_cast<const LV2UI_Resize*> (host.ui->extension_data (LV2_UI__resize)) : nullptr;

        if (resize == nullptr || ! host.openEditor (noOptions))
            std::_Exit (3);

        host.runFor (std::chrono::milliseconds (500));

        for (const auto& [width, height] : sizes)
        {
            resize->ui_resize (host.editor, width, height);
            host.runFor (std::chrono::milliseconds (300));
            XSync (host.display, False);

            const auto [editor, page] = editorAndPage (host.display, host.window);
            const auto line = std::to_string (editor.x) + " " + std::to_string (editor.y) + " " + std::to_string (editor.width) + " "
                            + std::to_string (editor.height) + " " + std::to_string (page.x) + " " + std::to_string (page.y) + " "
                            + std::to_string (page.width) + " " + std::to_string (page.height) + "\n";
            [[maybe_unused]] const auto written = ::write (out, line.data(), line.size());
        }

        host.closeEditor();
        std::_Exit (0);
    }
} // namespace

// A host sets its window's size on the editor, however large (an X window
// may be 32767 pixels wide). The framework draws the editor's window into
// one image of all its pixels, which fails past 2 GiB: the editor's window
// takes the host's size up to the largest editor at the largest scale, the
// page lies inside it, and the host lives.
TEST (Lv2Editor, TakesTheHostsSizesUpToTheLargestEditorAndKeepsThePageInside)
{
    if (::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    using Sizes = std::vector<std::pair<int, int>>;
    const Sizes cases[] = {
        { { 30000, 30000 } },
        { { 32767, 32767 } },
        { { 8800, 5600 }, { 8801, 5601 } },
        { { 2200, 1400 }, { 660, 420 }, { 30000, 420 }, { 660, 30000 }, { 1100, 700 } },
    };

    constexpr int largestWidth = 2200 * 4, largestHeight = 1400 * 4;

    for (const auto& sizes : cases)
    {
        std::string what;
        for (const auto& [w, h] : sizes)
            what += std::to_string (w) + "x" + std::to_string (h) + " ";

        int lines[2];
        ASSERT_EQ (::pipe (lines), 0);
        const auto child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::close (lines[0]);
            resizeEditorAndExit (sizes, lines[1]);
        }

        ::close (lines[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read (lines[0], buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) got);
        ::close (lines[0]);
        int status = 0;
        ::waitpid (child, &status, 0);

        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << what << ": the host " << (WIFSIGNALED (status) ? "died of signal " + std::to_string (WTERMSIG (status)) : "ended with " + std::to_string (WEXITSTATUS (status)))
            << " after:\n" << text;

        const auto reported = juce::StringArray::fromLines (juce::String (text).trim());
        if (reported.size() != (int) sizes.size())
        {
            ADD_FAILURE() << what << ": " << reported.size() << " of " << sizes.size() << " sizes taken:\n" << text;
            continue;
        }

        for (int i = 0; i < reported.size(); ++i)
        {
            const auto v = juce::StringArray::fromTokens (reported[i], " ", "");
            const Area editor { v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue(), v[3].getIntValue() };
            const Area page { v[4].getIntValue(), v[5].getIntValue(), v[6].getIntValue(), v[7].getIntValue() };
            const auto& [width, height] = sizes[(size_t) i];
            const auto step = what + "(step " + std::to_string (i) + "): " + reported[i].toStdString();

            EXPECT_EQ (editor.width, std::min (width, largestWidth)) << step;
            EXPECT_EQ (editor.height, std::min (height, largestHeight)) << step;
            EXPECT_TRUE (page.x >= 0 && page.y >= 0 && page.x + page.width <= editor.width && page.y + page.height <= editor.height
                         && page.width >= 660 && page.height >= 420) << step;
        }
    }
}
