// Conversions between time scales and the identity matrix.
#include "platform/media/internal/MovieModel.h"

std::int64_t ksmodel::Rescale(std::int64_t value, std::int64_t from, std::int64_t to)
{
    if (from == to || from <= 0)
        return value;
    // Through long double: scales stay below 2^31 and values below 2^62, so
    // the product needs more than 64 bits but the result does not.
    long double product = static_cast<long double>(value) * to / from;
    return static_cast<std::int64_t>(product < 0 ? product - 0.5L : product + 0.5L);
}

void SetIdentityMatrix(MatrixRecord* matrix)
{
    if (!matrix)
        return;
    *matrix = MatrixRecord{};
    matrix->matrix[0][0] = kFixed1;
    matrix->matrix[1][1] = kFixed1;
    matrix->matrix[2][2] = 0x40000000; // 1.0 in 2.30
}
