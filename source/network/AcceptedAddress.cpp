#include "network/AcceptedAddress.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <idn2.h>

namespace
{
    juce::String partOf (CURLU* url, CURLUPart part)
    {
        char* text = nullptr;

        if (curl_url_get (url, part, &text, 0) != CURLUE_OK || text == nullptr)
            return {};

        // A part may hold bytes that are no UTF-8 (the address's own, or a
        // percent-encoded host libcurl decoded): the framework reads those
        // past their end, and they name nothing that could be contacted.
        const auto length = (int) std::strlen (text);
        const auto result = juce::CharPointer_UTF8::isValidString (text, length) ? juce::String::fromUTF8 (text, length) : juce::String();
        curl_free (text);
        return result;
    }

    // libcurl contacts an international name by its ASCII form, converted as
    // it converts it (TR46 non-transitional, else transitional), which also
    // maps full-width digits and letters and ideographic dots to ASCII: a
    // full-width "127.0.0.1" is asked for as 127.0.0.1. Empty for a name with
    // no ASCII form, which libcurl does not contact.
    juce::String asciiFormOf (const juce::String& host)
    {
        const auto* text = host.toRawUTF8();

        if (std::all_of (text, text + std::strlen (text), [] (char c) { return (unsigned char) c < 0x80; }))
            return host;

        for (const int flags : { IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, (int) IDN2_TRANSITIONAL })
        {
            uint8_t* ascii = nullptr;
            const auto converted = idn2_lookup_u8 (reinterpret_cast<const uint8_t*> (text), &ascii, flags) == IDN2_OK;
            const auto result = converted && ascii != nullptr ? juce::String::fromUTF8 (reinterpret_cast<const char*> (ascii)) : juce::String();
            idn2_free (ascii);

            if (result.isNotEmpty())
                return result;
        }

        return {};
    }

    bool hasPart (CURLU* url, CURLUPart part)
    {
        char* text = nullptr;
        const auto present = curl_url_get (url, part, &text, 0) == CURLUE_OK && text != nullptr;
        curl_free (text);
        return present;
    }
}

ParsedAddress parseAddress (const juce::String& address)
{
    ParsedAddress parsed;
    auto* url = curl_url();

    if (url == nullptr)
        return parsed;

    // The flags libcurl's transfer itself parses with.
    if (curl_url_set (url, CURLUPART_URL, address.toRawUTF8(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
    {
        parsed.valid = true;
        parsed.scheme = partOf (url, CURLUPART_SCHEME);
        parsed.host = asciiFormOf (partOf (url, CURLUPART_HOST));
        parsed.hasUserInformation = hasPart (url, CURLUPART_USER) || hasPart (url, CURLUPART_PASSWORD)
                                    || hasPart (url, CURLUPART_OPTIONS);
    }

    curl_url_cleanup (url);
    return parsed;
}

bool isLocalhostAddress (const juce::String& address)
{
    if (! address.startsWith ("http://"))
        return false;

    const auto parsed = parseAddress (withIllegalCharactersEncoded (address));
    return parsed.valid && parsed.scheme == "http" && parsed.host == "localhost" && ! parsed.hasUserInformation;
}

bool isAcceptedAddress (const juce::String& address)
{
    if (address.startsWith ("https://"))
    {
        const auto parsed = parseAddress (withIllegalCharactersEncoded (address));
        return parsed.valid && parsed.scheme == "https" && parsed.host.isNotEmpty();
    }

    return isLocalhostAddress (address);
}

juce::String withIllegalCharactersEncoded (const juce::String& address)
{
    static constexpr auto legal = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    const auto* bytes = address.toRawUTF8();
    const auto length = std::strlen (bytes);
    const auto isHex = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c) >= 0; };

    juce::MemoryOutputStream out;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = bytes[i];
        const auto startsEscape = c == '%' && i + 2 < length && isHex (bytes[i + 1]) && isHex (bytes[i + 2]);

        if (startsEscape || (c != '%' && c > 0 && std::strchr (legal, c) != nullptr))
            out.writeByte (c);
        else
            out << "%" << juce::String::toHexString ((int) (unsigned char) c).toUpperCase().paddedLeft ('0', 2);
    }

    return out.toUTF8();
}
