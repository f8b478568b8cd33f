/*
 * Decides whether an address may be used, and percent-encodes the bytes a URL may not hold. A
 * check tests the literal, case-sensitive prefix first, then encodes the address and parses it
 * with libcurl, so that the decision rests on the parsed scheme and host and not on the text
 * alone. An https address needs a host; anything else must pass the stricter localhost check.
 */
#include "library/AcceptedAddress.h"

#include <curl/curl.h>

namespace
{
    juce::String partOf (CURLU* url, CURLUPart part)
    {
        char* text = nullptr;

        if (curl_url_get (url, part, &text, 0) != CURLUE_OK || text == nullptr)
            return {};

        const auto result = juce::String::fromUTF8 (text);
        curl_free (text);
        return result;
    }

    // An empty part counts as present here, while partOf() returns an empty string both for it and
    // for a missing part.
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
        parsed.host = partOf (url, CURLUPART_HOST);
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
    // Any port and path pass, but the host must be exactly localhost: a numeric loopback address
    // fails, and so does localhost with a user name before it.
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
        // An escape needs two hex digits after the '%': "%41" stays as it is, while "%4" at the
        // end of the text becomes "%254". Only the '%' is settled here; the digits pass as legal
        // characters in the next rounds.
        const auto startsEscape = c == '%' && i + 2 < length && isHex (bytes[i + 1]) && isHex (bytes[i + 2]);

        if (startsEscape || (c != '%' && c > 0 && std::strchr (legal, c) != nullptr))
            out.writeByte (c);
        else
            out << "%" << juce::String::toHexString ((int) (unsigned char) c).toUpperCase().paddedLeft ('0', 2);
    }

    return out.toUTF8();
}
