#pragma once
// The constant blocks of an encoder set up with the default matrices.

#include "encoder/tables/EncoderTables.h"

namespace EncoderTest {

struct Tables {
    M2V::DctConstants dct{};
    M2V::IdctParams idct{};
    M2V::CodingTables coding{};
    M2V::SearchParamTable search{};
    Tables() { M2V::BuildEncoderTables(M2V::DefaultQuantiserMatrices(), dct, idct, coding, search); }
};

}  // namespace EncoderTest
