#pragma once
// Reads the headers of one MPEG-2 video access unit (ISO/IEC 13818-2, 6.2)
// up to and including the picture header and its extensions. The pictures
// are decoded elsewhere; the decoder front needs the picture coding type and
// the sequence's size, rate, aspect ratio and colour description first.
// Every field read is kept, so sequence values stay valid for the access
// units that follow the sequence header.

#include <cstdint>
#include <memory>

class MP2Dec_Parser {
public:
    MP2Dec_Parser();
    virtual ~MP2Dec_Parser();
    MP2Dec_Parser(const MP2Dec_Parser&) = delete;
    MP2Dec_Parser& operator=(const MP2Dec_Parser&) = delete;

    // Points the reader at an access unit; the bytes stay the caller's.
    void Initialize_Buffer(unsigned char* bytes, unsigned long count);
    // 1 after a picture header and its extensions, 0 at a sequence end code,
    // -1 when no picture header follows (unexpected start code, unsupported
    // scalability, or the end of the unit reached).
    int Get_Hdr();

    // Bit reader, most significant bit first; past the end it yields zeros
    // and remembers that the end was reached.
    unsigned int Show_Bits(int n);
    unsigned int Get_Bits(int n);
    unsigned int Get_Bits1();
    void Flush_Buffer(int n);
    unsigned int Get_Bits32();
    void Flush_Buffer32();
    void next_start_code();
    int Get_Byte();
    int Get_Word();
    unsigned int Get_Long();

    void sequence_header();
    void group_of_pictures_header();
    void picture_header();
    void extension_and_user_data();
    void sequence_extension();
    void sequence_display_extension();
    void quant_matrix_extension();
    void sequence_scalable_extension();
    void picture_display_extension();
    void picture_coding_extension();
    void picture_spatial_scalable_extension();
    void copyright_extension();
    void user_data();
    void extra_bit_information();
    void marker_bit(const char* text);
    void Initialize_Sequence();
    void Error(const char* text);

    // The quantiser matrices in raster order: intra, non-intra, chroma intra,
    // chroma non-intra.
    const uint8_t* QuantizerMatrix(int which) const;

    // Sequence header.
    int32_t horizontal_size = 0;
    int32_t vertical_size = 0;
    int32_t aspect_ratio_information = 0;
    int32_t frame_rate_code = 0;
    int32_t bit_rate_value = 0;
    double bit_rate = 0.0;
    int32_t vbv_buffer_size = 0;
    int32_t constrained_parameters_flag = 0;

    // Derived.
    int32_t mb_width = 0;
    int32_t mb_height = 0;
    int32_t Coded_Picture_Width = 0;
    int32_t Coded_Picture_Height = 0;
    int32_t Chroma_Width = 0;
    int32_t Chroma_Height = 0;
    int32_t block_count = 0;

    // Sequence extension.
    int32_t profile_and_level_indication = 0;
    int32_t profile = 0;
    int32_t level = 0;
    int32_t progressive_sequence = 0;
    int32_t chroma_format = 0;
    int32_t low_delay = 0;
    int32_t frame_rate_extension_n = 0;
    int32_t frame_rate_extension_d = 0;

    // Sequence display extension.
    int32_t video_format = 0;
    int32_t color_description = 0;
    int32_t color_primaries = 0;
    int32_t transfer_characteristics = 0;
    int32_t matrix_coefficients = 0;
    int32_t display_horizontal_size = 0;
    int32_t display_vertical_size = 0;

    // Sequence scalable extension.
    int32_t layer_id = 0;
    int32_t lower_layer_prediction_horizontal_size = 0;
    int32_t lower_layer_prediction_vertical_size = 0;
    int32_t horizontal_subsampling_factor_m = 0;
    int32_t horizontal_subsampling_factor_n = 0;
    int32_t vertical_subsampling_factor_m = 0;
    int32_t vertical_subsampling_factor_n = 0;

    // Group of pictures header.
    int32_t drop_flag = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t sec = 0;
    int32_t frame = 0;
    int32_t closed_gop = 0;
    int32_t broken_link = 0;

    // Picture header.
    int32_t temporal_reference = 0;
    int32_t picture_coding_type = 0;
    int32_t vbv_delay = 0;
    int32_t full_pel_forward_vector = 0;
    int32_t forward_f_code = 0;
    int32_t full_pel_backward_vector = 0;
    int32_t backward_f_code = 0;

    // Picture coding extension.
    int32_t f_code[2][2] = {};
    int32_t intra_dc_precision = 0;
    int32_t picture_structure = 0;
    int32_t top_field_first = 0;
    int32_t frame_pred_frame_dct = 0;
    int32_t concealment_motion_vectors = 0;
    int32_t intra_vlc_format = 0;
    int32_t repeat_first_field = 0;
    int32_t chroma_420_type = 0;
    int32_t progressive_frame = 0;
    int32_t composite_display_flag = 0;
    int32_t v_axis = 0;
    int32_t field_sequence = 0;
    int32_t sub_carrier = 0;
    int32_t burst_amplitude = 0;
    int32_t sub_carrier_phase = 0;

    // Picture display extension.
    int32_t frame_center_horizontal_offset[3] = {};
    int32_t frame_center_vertical_offset[3] = {};

    // Picture spatial scalable extension.
    int32_t lower_layer_temporal_reference = 0;
    int32_t lower_layer_horizontal_offset = 0;
    int32_t lower_layer_vertical_offset = 0;
    int32_t spatial_temporal_weight_code_table_index = 0;
    int32_t lower_layer_progressive_frame = 0;
    int32_t lower_layer_deinterlaced_field_select = 0;

    // Copyright extension.
    int32_t copyright_flag = 0;
    int32_t copyright_identifier = 0;
    int32_t original_or_copy = 0;
    int32_t copyright_number_1 = 0;
    int32_t copyright_number_2 = 0;
    int32_t copyright_number_3 = 0;

    // 0: report unexpected start codes.
    int32_t Quiet_Flag = 0;
    int32_t Verbose_Flag = 2;

    // Bit reader state and the decoding state the headers set.
    struct BitReader;
    int32_t ScalableMode() const;
    int32_t QScaleType() const;
    int32_t AlternateScan() const;

private:
    std::unique_ptr<BitReader> ld;
    bool unsupported_ = false;
};
