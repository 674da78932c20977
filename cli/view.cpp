/*
 * Fits a picture to the requested size and puts it on its background, copying pixels only when
 * something changes.
 */
#include "cli/view.h"

ViewedPicture view_picture(const uint8_t* rgba, uint32_t width, uint32_t height, const ViewOptions& o) {
    ViewedPicture v;
    const PictureSize size = fitted_size(width, height, o.fit);
    v.width = size.width;
    v.height = size.height;
    if (size.width == width && size.height == height && o.background.kind == Background::Transparent) {
        v.rgba = rgba;
        return v;
    }
    v.storage = resize_rgba(rgba, width, height, size.width, size.height);
    flatten(v.storage.data(), size.width, size.height, size_t{4} * size.width, o.background);
    // Moving the result keeps this pointer valid; a copy would still point into the first object's
    // storage.
    v.rgba = v.storage.data();
    return v;
}
