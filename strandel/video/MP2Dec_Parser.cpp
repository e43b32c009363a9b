/*
 * Reads the headers of an MPEG-2 video access unit into member fields, up to and including the
 * picture header and its extensions. A caller sets the bytes with Initialize_Buffer and then calls
 * Get_Hdr, which goes from start code to start code and hands each header to its own method. Those
 * methods share one bit position in the BitReader. Reading past the end yields zero bits and sets
 * endReached, which Get_Hdr checks after each header. Fields and matrices survive a change of
 * buffer, so a picture without a sequence header is read with the earlier sequence values.
 */
#include "strandel/video/MP2Dec_Parser.h"

#include "strandel/common/TSLog.h"
#include "strandel/video/VideoHeaderTables.h"

#include <cstring>

namespace {

// The codes include the 00 00 01 prefix, so they compare directly with 32 bits read from the
// stream.
constexpr unsigned int kMP2DecPictureStartCode = 0x00000100;
constexpr unsigned int kMP2DecUserDataStartCode = 0x000001B2;
constexpr unsigned int kMP2DecSequenceHeaderCode = 0x000001B3;
constexpr unsigned int kMP2DecExtensionStartCode = 0x000001B5;
constexpr unsigned int kMP2DecSequenceEndCode = 0x000001B7;
constexpr unsigned int kMP2DecGroupStartCode = 0x000001B8;

constexpr int kMP2DecChroma420 = 1;
constexpr int kMP2DecChroma444 = 3;
constexpr int kMP2DecScalableTemporal = 4;  // scalable_mode as stored (the field plus 1)
constexpr int kMP2DecScalableSpatial = 2;

constexpr int kMP2DecPictureTypeP = 2;
constexpr int kMP2DecPictureTypeB = 3;
constexpr int kMP2DecFramePicture = 3;

// Reads 15 bits as two's complement: 0x3FFF stays 16383, 0x4000 becomes -16384 and 0x7FFF becomes
// -1.
int MP2DecSignExtend15(unsigned int value)
{
    return (value & 0x4000) ? static_cast<int>(value) - 0x8000 : static_cast<int>(value);
}

} // namespace

// Holds the read position together with the values that are handed out through accessors. position
// does not pass totalBits, because Flush_Buffer clamps it.
struct MP2Dec_Parser::BitReader {
    const unsigned char* bytes = nullptr;
    unsigned long totalBits = 0;
    unsigned long position = 0;   // bits consumed
    bool endReached = false;
    uint8_t matrices[4][64] = {};  // intra, non-intra, chroma intra, chroma non-intra
    int loadFlags[4] = {};
    int MPEG2_Flag = 0;
    int scalable_mode = 0;
    int q_scale_type = 0;
    int alternate_scan = 0;
    int pict_scal = 0;
};

MP2Dec_Parser::MP2Dec_Parser() : ld(std::make_unique<BitReader>()) {}

// Defined here because unique_ptr can delete a BitReader only where the type is complete.
MP2Dec_Parser::~MP2Dec_Parser() = default;

// Keeps the pointer without copying, so the bytes must stay valid while headers are read. A null
// pointer counts as zero bits, so the first search reports the end. Only the read state is reset,
// not the matrices or the header fields.
void MP2Dec_Parser::Initialize_Buffer(unsigned char* bytes, unsigned long count)
{
    ld->bytes = bytes;
    ld->totalBits = bytes != nullptr ? count * 8 : 0;
    ld->position = 0;
    ld->endReached = false;
}

// Returns the next n bits, highest bit first, without moving on. Bits past the end read as 0. n
// may be at most 32, since higher bits would be shifted out of the result.
unsigned int MP2Dec_Parser::Show_Bits(int n)
{
    if (n <= 0)
        return 0;
    unsigned int value = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned long bit = ld->position + static_cast<unsigned long>(i);
        unsigned int b = 0;
        if (bit < ld->totalBits)
            b = (ld->bytes[bit >> 3] >> (7 - (bit & 7))) & 1u;
        value = (value << 1) | b;
    }
    return value;
}

// Moving to the exact end is not yet an error; only going beyond it sets endReached, which then
// stays set until Initialize_Buffer.
void MP2Dec_Parser::Flush_Buffer(int n)
{
    if (n <= 0)
        return;
    ld->position += static_cast<unsigned long>(n);
    if (ld->position > ld->totalBits) {
        ld->position = ld->totalBits;
        ld->endReached = true;
    }
}

// A read across the end still returns a value: with the four bits 1010 left, asking for 8 gives
// 0xA0 and sets endReached. Header methods therefore read on without checks and leave the test to
// their caller.
unsigned int MP2Dec_Parser::Get_Bits(int n)
{
    if (ld->position + static_cast<unsigned long>(n > 0 ? n : 0) > ld->totalBits)
        ld->endReached = true;
    const unsigned int value = Show_Bits(n);
    Flush_Buffer(n);
    return value;
}

unsigned int MP2Dec_Parser::Get_Bits1()
{
    return Get_Bits(1);
}

unsigned int MP2Dec_Parser::Get_Bits32()
{
    return Get_Bits(32);
}

void MP2Dec_Parser::Flush_Buffer32()
{
    Flush_Buffer(32);
}

// Leaves the position at the 00 00 01 prefix without consuming it, so the caller can read or peek
// at the full 32-bit code. Finding none moves to the end and sets endReached.
void MP2Dec_Parser::next_start_code()
{
    // Start codes are byte aligned: position 13 skips 3 bits to reach 16, while position 16 skips
    // none.
    Flush_Buffer(static_cast<int>((8 - (ld->position & 7)) & 7));
    while (!ld->endReached) {
        if (ld->position + 24 > ld->totalBits) {
            // Nothing more to find in this access unit.
            ld->position = ld->totalBits;
            ld->endReached = true;
            return;
        }
        if (Show_Bits(24) == 0x000001)
            return;
        Flush_Buffer(8);
    }
}

int MP2Dec_Parser::Get_Byte()
{
    // Whole bytes, read without the bit window.
    return static_cast<int>(Get_Bits(8));
}

int MP2Dec_Parser::Get_Word()
{
    return static_cast<int>(Get_Bits(16));
}

unsigned int MP2Dec_Parser::Get_Long()
{
    return Get_Bits(32);
}

void MP2Dec_Parser::marker_bit(const char*)
{
    // Marker bits are read and not checked.
    Flush_Buffer(1);
}

void MP2Dec_Parser::Error(const char* text)
{
    TSLogImpl("%s", text);
}

// The pointer leads into the parser's own storage, so later headers change the values behind it
// and it is valid only as long as the parser. The mask keeps the index within the four matrices.
const uint8_t* MP2Dec_Parser::QuantizerMatrix(int which) const
{
    return ld->matrices[which & 3];
}

int32_t MP2Dec_Parser::ScalableMode() const
{
    return ld->scalable_mode;
}

int32_t MP2Dec_Parser::QScaleType() const
{
    return ld->q_scale_type;
}

int32_t MP2Dec_Parser::AlternateScan() const
{
    return ld->alternate_scan;
}

// Returns 1 once a picture header has been read, 0 at a sequence end code, and -1 when the data
// ends early, holds something unsupported or shows another start code first. Sequence and group
// headers on the way are stored and the search goes on.
int MP2Dec_Parser::Get_Hdr()
{
    // Cleared on each call, so one unsupported unit does not make the following ones fail.
    unsupported_ = false;
    for (;;) {
        next_start_code();
        if (ld->endReached)
            return -1;
        const unsigned int code = Get_Bits32();
        switch (code) {
        case kMP2DecSequenceHeaderCode:
            sequence_header();
            break;
        case kMP2DecGroupStartCode:
            group_of_pictures_header();
            break;
        case kMP2DecPictureStartCode:
            // Reading the picture header ends with a search for the next start code. A unit that
            // stops right after the header therefore sets endReached and gives -1, even if the
            // header itself was complete.
            picture_header();
            return (ld->endReached || unsupported_) ? -1 : 1;
        case kMP2DecSequenceEndCode:
            return 0;
        // A slice start code, for example, ends up here if no picture header came before it.
        default:
            if (!Quiet_Flag)
                TSLogImpl(" Skipping picture: Unexpected next_start_code %08x (ignored)\n", code);
            return -1;
        }
        if (ld->endReached || unsupported_)
            return -1;
    }
}

// Reads the base values, resets all four matrices, then takes in the extensions. Without a
// sequence extension, chroma_format and progressive_sequence keep their earlier values.
void MP2Dec_Parser::sequence_header()
{
    horizontal_size = static_cast<int32_t>(Get_Bits(12));
    vertical_size = static_cast<int32_t>(Get_Bits(12));
    aspect_ratio_information = static_cast<int32_t>(Get_Bits(4));
    frame_rate_code = static_cast<int32_t>(Get_Bits(4));
    bit_rate_value = static_cast<int32_t>(Get_Bits(18));
    marker_bit("sequence_header()");
    vbv_buffer_size = static_cast<int32_t>(Get_Bits(10));
    constrained_parameters_flag = static_cast<int32_t>(Get_Bits(1));

    ld->loadFlags[0] = static_cast<int>(Get_Bits(1));
    // A clear flag brings the default matrix back, so matrices loaded for an earlier sequence do
    // not carry over.
    if (ld->loadFlags[0]) {
        // The values arrive in zigzag order, and the scan table gives the place of each one in the
        // stored matrix.
        for (int i = 0; i < 64; ++i)
            ld->matrices[0][kMP2DecZigZagScan[i]] = static_cast<uint8_t>(Get_Bits(8));
    } else {
        std::memcpy(ld->matrices[0], kMP2DecDefaultIntraQuantizerMatrix, 64);
    }
    ld->loadFlags[1] = static_cast<int>(Get_Bits(1));
    if (ld->loadFlags[1]) {
        for (int i = 0; i < 64; ++i)
            ld->matrices[1][kMP2DecZigZagScan[i]] = static_cast<uint8_t>(Get_Bits(8));
    } else {
        std::memset(ld->matrices[1], 16, 64);
    }
    // This header carries no chroma matrices, so chroma starts with the luminance ones; a quant
    // matrix extension may replace them later.
    std::memcpy(ld->matrices[2], ld->matrices[0], 64);
    std::memcpy(ld->matrices[3], ld->matrices[1], 64);

    // Every stream is taken as MPEG-2: no MPEG-1 defaults are applied.
    ld->MPEG2_Flag = 1;
    // Has to run before Initialize_Sequence, which needs the chroma format, the progressive flag
    // and the upper size bits from the sequence extension.
    extension_and_user_data();
    Initialize_Sequence();
}

// Rounds the picture up to whole macroblocks and derives the chroma sizes. A 1440x1080 picture
// becomes 90 by 68 macroblocks, coded as 1440x1088, with chroma planes of 720x544 in 4:2:0.
void MP2Dec_Parser::Initialize_Sequence()
{
    mb_width = (horizontal_size + 15) / 16;
    // Unless the sequence is progressive, the height is rounded to a multiple of 32, so that each
    // field has whole macroblocks too: 720 lines give 46 rows, against 45 when progressive.
    mb_height = progressive_sequence ? (vertical_size + 15) / 16 : 2 * ((vertical_size + 31) / 32);
    Coded_Picture_Width = 16 * mb_width;
    Coded_Picture_Height = 16 * mb_height;
    Chroma_Width = chroma_format == kMP2DecChroma444 ? Coded_Picture_Width : Coded_Picture_Width >> 1;
    Chroma_Height = chroma_format != kMP2DecChroma420 ? Coded_Picture_Height : Coded_Picture_Height >> 1;
    // Table 6-20: blocks per macroblock by chroma format.
    block_count = chroma_format == kMP2DecChroma420 ? 6 : chroma_format == kMP2DecChroma444 ? 12 : 8;
}

// The first six fields and the marker make up the 25-bit time code; the two link flags follow it
// directly.
void MP2Dec_Parser::group_of_pictures_header()
{
    drop_flag = static_cast<int32_t>(Get_Bits(1));
    hour = static_cast<int32_t>(Get_Bits(5));
    minute = static_cast<int32_t>(Get_Bits(6));
    marker_bit("group_of_pictures_header()");
    sec = static_cast<int32_t>(Get_Bits(6));
    frame = static_cast<int32_t>(Get_Bits(6));
    closed_gop = static_cast<int32_t>(Get_Bits(1));
    broken_link = static_cast<int32_t>(Get_Bits(1));
    extension_and_user_data();
}

void MP2Dec_Parser::picture_header()
{
    temporal_reference = static_cast<int32_t>(Get_Bits(10));
    picture_coding_type = static_cast<int32_t>(Get_Bits(3));
    vbv_delay = static_cast<int32_t>(Get_Bits(16));
    // Only P and B pictures carry the forward fields, and only B pictures the backward ones.
    // Reading them for other types would shift everything after them; the members keep their old
    // values instead.
    if (picture_coding_type == kMP2DecPictureTypeP || picture_coding_type == kMP2DecPictureTypeB) {
        full_pel_forward_vector = static_cast<int32_t>(Get_Bits(1));
        forward_f_code = static_cast<int32_t>(Get_Bits(3));
    }
    if (picture_coding_type == kMP2DecPictureTypeB) {
        full_pel_backward_vector = static_cast<int32_t>(Get_Bits(1));
        backward_f_code = static_cast<int32_t>(Get_Bits(3));
    }
    extra_bit_information();
    extension_and_user_data();
}

void MP2Dec_Parser::extra_bit_information()
{
    // Each 1 bit announces one more byte, and a 0 bit ends the list. Past the end the bits read as
    // 0, so the loop stops there as well.
    while (!ld->endReached && Get_Bits1())
        Flush_Buffer(8);
}

// Skips the contents by searching for the next start code, which is also the position the calling
// loop needs.
void MP2Dec_Parser::user_data()
{
    next_start_code();
}

// Handles any run of extensions and user data after a header. The loop keeps the position at a
// start code each time round.
void MP2Dec_Parser::extension_and_user_data()
{
    next_start_code();
    while (!ld->endReached) {
        // Only peeked at, so a code that belongs to another header is left in place for Get_Hdr.
        const unsigned int code = Show_Bits(32);
        if (code != kMP2DecExtensionStartCode && code != kMP2DecUserDataStartCode)
            break;
        Flush_Buffer32();
        if (code == kMP2DecUserDataStartCode) {
            user_data();
            continue;
        }
        const int id = static_cast<int>(Get_Bits(4));
        switch (id) {
        case 1:
            sequence_extension();
            break;
        case 2:
            sequence_display_extension();
            break;
        case 3:
            quant_matrix_extension();
            break;
        case 4:
            copyright_extension();
            break;
        case 5:
            sequence_scalable_extension();
            break;
        case 7:
            picture_display_extension();
            break;
        case 8:
            picture_coding_extension();
            break;
        case 9:
            picture_spatial_scalable_extension();
            break;
        case 10:
            TSLogImpl("temporal scalability not supported\n");
            // Parsing goes on to the end of the run; Get_Hdr turns the flag into -1 afterwards.
            unsupported_ = true;
            break;
        default:
            TSLogImpl("reserved extension start code ID %d\n", id);
            break;
        }
        // Skips whatever a handler left unread, including the whole body of a reserved extension.
        next_start_code();
    }
}

// Supplies the upper bits of values whose lower bits came from the sequence header, so it relies
// on that header having been read first.
void MP2Dec_Parser::sequence_extension()
{
    profile_and_level_indication = static_cast<int32_t>(Get_Bits(8));
    progressive_sequence = static_cast<int32_t>(Get_Bits(1));
    chroma_format = static_cast<int32_t>(Get_Bits(2));
    const int horizontal_size_extension = static_cast<int>(Get_Bits(2));
    const int vertical_size_extension = static_cast<int>(Get_Bits(2));
    const int bit_rate_extension = static_cast<int>(Get_Bits(12));
    marker_bit("sequence_extension");
    const int vbv_buffer_size_extension = static_cast<int>(Get_Bits(8));
    low_delay = static_cast<int32_t>(Get_Bits(1));
    frame_rate_extension_n = static_cast<int32_t>(Get_Bits(2));
    frame_rate_extension_d = static_cast<int32_t>(Get_Bits(5));

    // The top bit marks an escaped value. Otherwise the two halves are profile and level, so 0x46
    // gives profile 4 and level 6. An escaped value whose low four bits are not 5 leaves both as
    // they were.
    if ((profile_and_level_indication >> 7) & 1) {
        // Escape: only the 4:2:2 profile at main level is defined.
        if ((profile_and_level_indication & 15) == 5) {
            profile = 133;
            level = 8;
        }
    } else {
        profile = (profile_and_level_indication >> 4) & 15;
        level = profile_and_level_indication & 15;
    }
    // The two extra bits go above the 12 from the sequence header: an extension of 1 with low bits
    // of 0 means 4096. The mask drops upper bits from an earlier extension, so they do not mix.
    horizontal_size = (horizontal_size_extension << 12) | (horizontal_size & 0x0FFF);
    vertical_size = (vertical_size_extension << 12) | (vertical_size & 0x0FFF);
    bit_rate_value = (bit_rate_value & 0x3FFFF) | (bit_rate_extension << 18);
    // The unit is 400 bits per second, so 62500 means 25 Mbit/s. The value can have 30 bits, and
    // its product would overflow a 32-bit integer.
    bit_rate = static_cast<double>(bit_rate_value) * 400.0;
    vbv_buffer_size = (vbv_buffer_size & 0x3FF) | (vbv_buffer_size_extension << 10);
}

void MP2Dec_Parser::sequence_display_extension()
{
    video_format = static_cast<int32_t>(Get_Bits(3));
    color_description = static_cast<int32_t>(Get_Bits(1));
    // Without a colour description its three fields are not in the stream, and the members keep
    // their previous values.
    if (color_description) {
        color_primaries = static_cast<int32_t>(Get_Bits(8));
        transfer_characteristics = static_cast<int32_t>(Get_Bits(8));
        matrix_coefficients = static_cast<int32_t>(Get_Bits(8));
    }
    display_horizontal_size = static_cast<int32_t>(Get_Bits(14));
    marker_bit("sequence_display_extension");
    display_vertical_size = static_cast<int32_t>(Get_Bits(14));
}

// Replaces only the matrices that are present and leaves the others unchanged, unlike the sequence
// header, which falls back to defaults.
void MP2Dec_Parser::quant_matrix_extension()
{
    auto loadMatrix = [this](int which) {
        for (int i = 0; i < 64; ++i)
            ld->matrices[which][kMP2DecZigZagScan[i]] = static_cast<uint8_t>(Get_Bits(8));
    };
    if ((ld->loadFlags[0] = static_cast<int>(Get_Bits(1)))) {
        loadMatrix(0);
        // A new luminance matrix also serves chroma. The separate chroma matrices are read after
        // both copies, so they take precedence.
        std::memcpy(ld->matrices[2], ld->matrices[0], 64);
    }
    if ((ld->loadFlags[1] = static_cast<int>(Get_Bits(1)))) {
        loadMatrix(1);
        std::memcpy(ld->matrices[3], ld->matrices[1], 64);
    }
    if ((ld->loadFlags[2] = static_cast<int>(Get_Bits(1))))
        loadMatrix(2);
    if ((ld->loadFlags[3] = static_cast<int>(Get_Bits(1))))
        loadMatrix(3);
}

void MP2Dec_Parser::sequence_scalable_extension()
{
    // Stored one higher than the field, so 0 is left to mean that no such extension was read:
    // field 1 becomes 2 (spatial) and field 3 becomes 4 (temporal).
    ld->scalable_mode = static_cast<int>(Get_Bits(2)) + 1;
    layer_id = static_cast<int32_t>(Get_Bits(4));
    if (ld->scalable_mode == kMP2DecScalableSpatial) {
        lower_layer_prediction_horizontal_size = static_cast<int32_t>(Get_Bits(14));
        marker_bit("sequence_scalable_extension()");
        lower_layer_prediction_vertical_size = static_cast<int32_t>(Get_Bits(14));
        horizontal_subsampling_factor_m = static_cast<int32_t>(Get_Bits(5));
        horizontal_subsampling_factor_n = static_cast<int32_t>(Get_Bits(5));
        vertical_subsampling_factor_m = static_cast<int32_t>(Get_Bits(5));
        vertical_subsampling_factor_n = static_cast<int32_t>(Get_Bits(5));
    }
    if (ld->scalable_mode == kMP2DecScalableTemporal) {
        TSLogImpl("temporal scalability not implemented\n");
        unsupported_ = true;
    }
}

// The stream does not state the number of offsets; it follows from the picture coding extension,
// which must come first for the same picture. A frame picture in an interlaced sequence without a
// repeated field has 2 offsets of 34 bits each. The largest count is 3, which the offset arrays
// must hold.
void MP2Dec_Parser::picture_display_extension()
{
    int offsets;
    if (progressive_sequence)
        offsets = repeat_first_field ? (top_field_first ? 3 : 2) : 1;
    else if (picture_structure != kMP2DecFramePicture)
        offsets = 1;
    else
        offsets = repeat_first_field ? 3 : 2;
    for (int i = 0; i < offsets; ++i) {
        // The cast to 16 bits restores the sign: 0xFFFF becomes -1.
        frame_center_horizontal_offset[i] = static_cast<int16_t>(Get_Bits(16));
        marker_bit("picture_display_extension, first marker bit");
        frame_center_vertical_offset[i] = static_cast<int16_t>(Get_Bits(16));
        marker_bit("picture_display_extension, second marker bit");
    }
}

void MP2Dec_Parser::picture_coding_extension()
{
    // The first index is the direction, 0 forward and 1 backward; the second is 0 for horizontal
    // and 1 for vertical.
    f_code[0][0] = static_cast<int32_t>(Get_Bits(4));
    f_code[0][1] = static_cast<int32_t>(Get_Bits(4));
    f_code[1][0] = static_cast<int32_t>(Get_Bits(4));
    f_code[1][1] = static_cast<int32_t>(Get_Bits(4));
    intra_dc_precision = static_cast<int32_t>(Get_Bits(2));
    picture_structure = static_cast<int32_t>(Get_Bits(2));
    top_field_first = static_cast<int32_t>(Get_Bits(1));
    frame_pred_frame_dct = static_cast<int32_t>(Get_Bits(1));
    concealment_motion_vectors = static_cast<int32_t>(Get_Bits(1));
    // This flag and alternate_scan are kept in the reader state and handed out by QScaleType and
    // AlternateScan.
    ld->q_scale_type = static_cast<int>(Get_Bits(1));
    intra_vlc_format = static_cast<int32_t>(Get_Bits(1));
    ld->alternate_scan = static_cast<int>(Get_Bits(1));
    repeat_first_field = static_cast<int32_t>(Get_Bits(1));
    chroma_420_type = static_cast<int32_t>(Get_Bits(1));
    progressive_frame = static_cast<int32_t>(Get_Bits(1));
    composite_display_flag = static_cast<int32_t>(Get_Bits(1));
    // These 20 bits are present only when the flag is set; otherwise the members keep earlier
    // values.
    if (composite_display_flag) {
        v_axis = static_cast<int32_t>(Get_Bits(1));
        field_sequence = static_cast<int32_t>(Get_Bits(3));
        sub_carrier = static_cast<int32_t>(Get_Bits(1));
        burst_amplitude = static_cast<int32_t>(Get_Bits(7));
        sub_carrier_phase = static_cast<int32_t>(Get_Bits(8));
    }
}

void MP2Dec_Parser::picture_spatial_scalable_extension()
{
    ld->pict_scal = 1;
    lower_layer_temporal_reference = static_cast<int32_t>(Get_Bits(10));
    marker_bit("picture_spatial_scalable_extension(), first marker bit");
    // The offsets are signed 15-bit numbers, so they need sign extension after being read as
    // unsigned bits.
    lower_layer_horizontal_offset = MP2DecSignExtend15(Get_Bits(15));
    marker_bit("picture_spatial_scalable_extension(), second marker bit");
    lower_layer_vertical_offset = MP2DecSignExtend15(Get_Bits(15));
    spatial_temporal_weight_code_table_index = static_cast<int32_t>(Get_Bits(2));
    lower_layer_progressive_frame = static_cast<int32_t>(Get_Bits(1));
    lower_layer_deinterlaced_field_select = static_cast<int32_t>(Get_Bits(1));
}

void MP2Dec_Parser::copyright_extension()
{
    // Taken before the first read, so the log names the byte where the extension's fields begin.
    const long bytePosition = static_cast<long>(ld->position / 8);
    copyright_flag = static_cast<int32_t>(Get_Bits(1));
    copyright_identifier = static_cast<int32_t>(Get_Bits(8));
    original_or_copy = static_cast<int32_t>(Get_Bits(1));
    Flush_Buffer(7);  // reserved
    marker_bit("copyright_extension(), first marker bit");
    copyright_number_1 = static_cast<int32_t>(Get_Bits(20));
    marker_bit("copyright_extension(), second marker bit");
    copyright_number_2 = static_cast<int32_t>(Get_Bits(22));
    marker_bit("copyright_extension(), third marker bit");
    copyright_number_3 = static_cast<int32_t>(Get_Bits(22));
    if (Verbose_Flag >= 1)
        TSLogImpl("copyright_extension (byte %d)\n", static_cast<int>(bytePosition));
    if (Verbose_Flag >= 2) {
        TSLogImpl("  copyright_flag =%d\n", copyright_flag);
        TSLogImpl("  copyright_identifier=%d\n", copyright_identifier);
        TSLogImpl("  original_or_copy = %d (original=1, copy=0)\n", original_or_copy);
        TSLogImpl("  copyright_number_1=%d\n", copyright_number_1);
        TSLogImpl("  copyright_number_2=%d\n", copyright_number_2);
        TSLogImpl("  copyright_number_3=%d\n", copyright_number_3);
    }
}
