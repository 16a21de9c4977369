// A C++ program of one's own on the installed C++ face: an envelope built,
// written out and read back through Kalvor.hpp alone.
#include <kalvor/Kalvor.hpp>

#include <cstdio>

int main() {
    KalvorInitialize(nullptr);
    kalvor::Envelope env;
    KalvorBlock* block = nullptr;
    int rc = KalvorEnvelopeCreateMB(nullptr, nullptr, kalvor::out_ptr(env));
    if (rc == KALVOR_OK) rc = KalvorEnvelopeAddBodyBlockMB(env.get(), "Hello", &block);
    if (rc == KALVOR_OK) rc = kalvor::set_child_text(block, "Name", "world");
    std::string text;
    if (rc == KALVOR_OK) rc = kalvor::serialize(env.get(), text);
    kalvor::Envelope back;
    if (rc == KALVOR_OK) rc = kalvor::parse(text, back);
    if (rc != KALVOR_OK) {
        std::printf("%s\n", KalvorGetErrorString(rc));
        return 1;
    }
    std::printf("%s\n",
                kalvor::child_text(kalvor::first_body_block(back.get()), "Name").value_or("?").c_str());
    KalvorUltimate();
    return 0;
}
