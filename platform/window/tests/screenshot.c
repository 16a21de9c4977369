/* Saves the screen of $DISPLAY, or a rectangle of it, as a PNG file:
 *   screenshot FILE.png [X Y WIDTH HEIGHT] */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2 && argc != 6) {
        fprintf(stderr, "usage: %s FILE.png [X Y WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    GdkWindow *root = gdk_get_default_root_window();
    int x = 0, y = 0, w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    if (argc == 6) {
        x = atoi(argv[2]);
        y = atoi(argv[3]);
        w = atoi(argv[4]);
        h = atoi(argv[5]);
    }
    GdkPixbuf *shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
    GError *error = NULL;
    if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, NULL)) {
        fprintf(stderr, "%s: cannot save %s: %s\n", argv[0], argv[1], error ? error->message : "no image");
        return 1;
    }
    g_object_unref(shot);
    return 0;
}
