// Sample positions and the 12-bit expansion table.
#include "media/RKDVAudioTables.h"

#include <memory>
#include <mutex>

namespace {

// The offset of sample n: DIF sequence, audio block and byte within it.
// bytesPerSample is 2 for 16-bit samples and 3 for a 12-bit pair.
std::int32_t KSSampleOffset(std::int32_t n, std::int32_t sequences, std::int32_t perBlockRow, std::int32_t bytesPerSample)
{
    const std::int32_t sequence = (n / 3 + 2 * (n % 3)) % sequences;
    const std::int32_t block = 3 * (n % 3) + (n % (3 * perBlockRow)) / perBlockRow;
    return 12000 * sequence + 80 * (16 * block + 6) + 8 + bytesPerSample * (n / (3 * perBlockRow));
}

std::int16_t KSExpand12(std::int32_t code)
{
    if (code < 0)
        return static_cast<std::int16_t>(-KSExpand12(-code - 1) - 1);
    if (code < 512)
        return static_cast<std::int16_t>(code);
    const std::int32_t segment = code / 256 - 1; // 1 for 512..767 ... 6 for 1792..2047
    return static_cast<std::int16_t>((1 << segment) * (code - 256 * segment));
}

void KSFill(RKDVAudioTables* t)
{
    for (std::int32_t n = 0; n < kRKMaxSamples525; ++n) {
        t->channel1_525[n] = KSSampleOffset(n, 5, 15, 2);
        t->channel2_525[n] = t->channel1_525[n] + 60000;
    }
    for (std::int32_t n = 0; n < kRKMaxPairs12Bit525; ++n)
        t->pairs12_525[n] = KSSampleOffset(n, 5, 15, 3);
    for (std::int32_t n = 0; n < kRKMaxSamples625; ++n) {
        t->channel1_625[n] = KSSampleOffset(n, 6, 18, 2);
        t->channel2_625[n] = t->channel1_625[n] + 72000;
    }
    for (std::int32_t n = 0; n < kRKMaxPairs12Bit625; ++n)
        t->pairs12_625[n] = KSSampleOffset(n, 6, 18, 3);
    for (std::int32_t code = -2048; code < 2048; ++code)
        t->expand12[code + 2048] = KSExpand12(code);
}

// Built once and read-only afterwards, so readers on any thread need no lock.
struct KSTablesHolder {
    std::once_flag once;
    std::unique_ptr<RKDVAudioTables> tables;
};

KSTablesHolder& KSHolder()
{
    static KSTablesHolder holder;
    return holder;
}

} // namespace

void RKBuildDVAudioTables()
{
    KSTablesHolder& holder = KSHolder();
    std::call_once(holder.once, [&] {
        holder.tables = std::make_unique<RKDVAudioTables>();
        KSFill(holder.tables.get());
    });
}

const RKDVAudioTables& RKGetDVAudioTables()
{
    RKBuildDVAudioTables();
    return *KSHolder().tables;
}
