// The codec module's one export: the table of codec.hpp's functions as codec.cpp
// defines them. Built only into the module (see codec_module.hpp).
#include "imaging/codec_module.hpp"

extern "C" const imaging::codec::internal::Table drv_imaging_codec{
    &imaging::codec::decode_rgba,
    &imaging::codec::encode_png,
    &imaging::codec::encode_png_rows,
};
