// GTK 3 + WebKitGTK backend of the window layer.
