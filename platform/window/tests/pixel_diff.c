/* Counts the pixels in which two pictures of the same size differ:
 *   pixel_diff A.png B.png
 * prints the count; exit status 2 when a picture cannot be read or the
 * sizes differ. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s A.png B.png\n", argv[0]);
        return 2;
    }
    GError *error = NULL;
    GdkPixbuf *a = gdk_pixbuf_new_from_file(argv[1], &error);
    GdkPixbuf *b = a ? gdk_pixbuf_new_from_file(argv[2], &error) : NULL;
    if (!a || !b) {
        fprintf(stderr, "%s: %s\n", argv[0], error ? error->message : "cannot read");
        return 2;
    }
    int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    int channels = gdk_pixbuf_get_n_channels(a);
    if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b) ||
        channels != gdk_pixbuf_get_n_channels(b)) {
        fprintf(stderr, "%s: the pictures differ in size\n", argv[0]);
        return 2;
    }
    const guchar *pa = gdk_pixbuf_get_pixels(a), *pb = gdk_pixbuf_get_pixels(b);
    int sa = gdk_pixbuf_get_rowstride(a), sb = gdk_pixbuf_get_rowstride(b);
    long differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (memcmp(pa + y * sa + x * channels, pb + y * sb + x * channels, (size_t)channels) != 0)
                ++differing;
    printf("%ld\n", differing);
    g_object_unref(a);
    g_object_unref(b);
    return 0;
}
