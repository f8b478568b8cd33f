#include "formats/FlacFrames.h"

#include <array>

namespace
{
    // The two checksums of a frame: CRC-8 (x^8 + x^2 + x + 1) over its header
    // and CRC-16 (x^16 + x^15 + x^2 + 1) over all of it, both from zero.
    juce::uint8 crc8 (const juce::uint8* bytes, size_t size)
    {
        juce::uint8 crc = 0;

        for (size_t i = 0; i < size; ++i)
        {
            crc ^= bytes[i];

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }

        return crc;
    }

    juce::uint16 crc16 (const juce::uint8* bytes, size_t size)
    {
        juce::uint16 crc = 0;

        for (size_t i = 0; i < size; ++i)
        {
            crc ^= (juce::uint16) (bytes[i] << 8);

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }

        return crc;
    }

    // The CRC-16 of a message followed by zeroBytes zero bytes, from the
    // message's own: multiplied by x^(8 zeroBytes) modulo the polynomial.
    // A frame's checksum then changes with its header alone, without reading
    // the encoded audio again.
    juce::uint16 multiplyModulo (juce::uint16 a, juce::uint16 b)
    {
        juce::uint16 product = 0;

        for (int bit = 15; bit >= 0; --bit)
        {
            product = (juce::uint16) ((product & 0x8000) != 0 ? (product << 1) ^ 0x8005 : product << 1);

            if (((b >> bit) & 1) != 0)
                product ^= a;
        }

        return product;
    }

    juce::uint16 crc16AfterZeros (juce::uint16 crc, size_t zeroBytes)
    {
        juce::uint16 power = 1, square = 0x0100;   // x^0, x^8

        for (; zeroBytes > 0; zeroBytes >>= 1)
        {
            if ((zeroBytes & 1) != 0)
                power = multiplyModulo (power, square);

            square = multiplyModulo (square, square);
        }

        return multiplyModulo (crc, power);
    }

    // A frame number in the format's extended UTF-8 coding: 1 byte below
    // 2^7, then one more byte for each 5 more bits, up to 7 bytes for 36 bits.
    size_t codeNumber (juce::uint64 number, juce::uint8* coded)
    {
        if (number < 0x80)
        {
            coded[0] = (juce::uint8) number;
            return 1;
        }

        size_t length = 2;

        while (length < 7 && number >= (juce::uint64 { 1 } << (5 * length + 1)))
            ++length;

        for (size_t i = length - 1; i > 0; --i)
        {
            coded[i] = (juce::uint8) (0x80 | (number & 0x3f));
            number >>= 6;
        }

        coded[0] = (juce::uint8) ((0xff00 >> length) | number);
        return length;
    }

    size_t codedNumberLength (juce::uint8 first)
    {
        size_t ones = 0;

        while (ones < 8 && (first & (0x80 >> ones)) != 0)
            ++ones;

        return ones == 0 ? 1 : (ones >= 2 && ones <= 7 ? ones : 0);
    }

    // Bytes after the coded number: a block size and a sample rate that
    // have no short code are written out there.
    size_t headerTailLength (juce::uint8 sizeAndRate)
    {
        const auto sizeCode = sizeAndRate >> 4, rateCode = sizeAndRate & 0x0f;
        return (sizeCode == 6 ? 1u : sizeCode == 7 ? 2u : 0u)
             + (rateCode == 12 ? 1u : (rateCode == 13 || rateCode == 14) ? 2u : 0u);
    }
}

bool writeRenumberedFlacFrame (const juce::uint8* frame, size_t size, juce::uint64 frameNumber,
                               juce::OutputStream& destination)
{
    // Sync code, fixed block size.
    if (size < 6 || frame[0] != 0xff || frame[1] != 0xf8)
        return false;

    const auto numberLength = codedNumberLength (frame[4]);
    const auto headerLength = 4 + numberLength + headerTailLength (frame[2]);

    if (numberLength == 0 || headerLength + 1 + 2 > size || crc8 (frame, headerLength) != frame[headerLength])
        return false;

    std::array<juce::uint8, 4 + 7 + 4 + 1> header {};
    std::copy (frame, frame + 4, header.begin());
    auto length = 4 + codeNumber (frameNumber, header.data() + 4);
    const auto tail = headerLength - 4 - numberLength;
    std::copy (frame + 4 + numberLength, frame + headerLength, header.begin() + (std::ptrdiff_t) length);
    length += tail;
    header[length] = crc8 (header.data(), length);
    ++length;

    // The checksum of header + body is that of the header followed by
    // zeros, plus that of the body alone: only the header's part changes.
    const auto* body = frame + headerLength + 1;
    const auto bodyLength = size - (headerLength + 1) - 2;
    const auto oldCrc = (juce::uint16) ((frame[size - 2] << 8) | frame[size - 1]);
    const auto headerChange = (juce::uint16) (crc16 (frame, headerLength + 1) ^ crc16 (header.data(), length));
    const auto crc = (juce::uint16) (oldCrc ^ crc16AfterZeros (headerChange, bodyLength));
    const juce::uint8 crcBytes[] { (juce::uint8) (crc >> 8), (juce::uint8) crc };

    return destination.write (header.data(), length)
        && destination.write (body, bodyLength)
        && destination.write (crcBytes, 2);
}

// Runs never overlap: a frame inside a run is one of its frames, and a run
// that grows into the next one is joined to it. So a frame is judged
// against the run it would belong to and the next one; the order of those
// two against every other run follows.
bool FlacFramePlaces::agrees (const Runs::value_type& run, juce::int64 endSample, juce::int64 endOffset)
{
    const auto first = run.first;
    const auto& r = run.second;

    if (endSample < first)          return endOffset < r.firstOffset;
    if (endSample > r.lastSample)   return endOffset > r.lastOffset;
    if (endSample == first)         return endOffset == r.firstOffset;
    if (endSample == r.lastSample)  return endOffset == r.lastOffset;
    return endOffset > r.firstOffset && endOffset < r.lastOffset;
}

bool FlacFramePlaces::note (juce::int64 endSample, juce::int64 endOffset, bool follows)
{
    auto next = runs.upper_bound (endSample);
    const auto previous = next != runs.begin() ? std::prev (next) : runs.end();

    if ((next != runs.end() && ! agrees (*next, endSample, endOffset))
        || (previous != runs.end() && ! agrees (*previous, endSample, endOffset))
        || (follows && current != runs.end() && ! agrees (*current, endSample, endOffset)))
        return false;

    if (! follows || current == runs.end())
    {
        // A frame inside a run is that run's; any other starts a run of its own.
        if (previous != runs.end() && endSample <= previous->second.lastSample)
            current = previous;
        else if (runs.size() < maximumRuns)
            current = runs.emplace (endSample, Run { endOffset, endSample, endOffset }).first;
        else
            current = runs.end();

        return true;
    }

    auto& run = current->second;

    if (endSample > run.lastSample)
    {
        run.lastSample = endSample;
        run.lastOffset = endOffset;
    }

    // Grown into the runs after it: they are one run now.
    for (auto later = std::next (current); later != runs.end() && later->first <= run.lastSample; later = runs.erase (later))
    {
        if (later->second.lastSample > run.lastSample)
        {
            run.lastSample = later->second.lastSample;
            run.lastOffset = later->second.lastOffset;
        }
    }

    return true;
}
