#include "library/AcceptedAddress.h"

bool isAcceptedAddress (const juce::String& address)
{
    if (address.startsWith ("https://"))
        return true;

    const juce::String localPrefix ("http://localhost");

    if (! address.startsWith (localPrefix))
        return false;

    // "http://localhost.evil.example" or "http://localhostx" name other hosts.
    const auto next = address[localPrefix.length()];
    return next == 0 || next == ':' || next == '/' || next == '?' || next == '#';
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
