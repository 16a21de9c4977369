// Steps that several helpers share.
#include "internal.h"

namespace sample_helpers {

// Shares namespace matching and the end of envelope building between helpers. A comparison that
// fails keeps its own code, while a plain mismatch gets the caller's; an envelope is handed out
// only at status 0 and is otherwise released.
int MatchNamespace(const char* name, KalvorBlock* block, const char* ns_uri, int mismatch_code,
                   Reporter report) {
    int same = 0;
    int ret = KalvorBlockIsSameNamespaceMB(block, ns_uri, &same);
    if (ret) {
        report(name, "complete namespace matching", ret);
        return ret;
    }
    if (!same) {
        report(name, "match namespace", mismatch_code);
        return mismatch_code;
    }
    return 0;
}

int HandOutEnvelope(int ret, KalvorEnvelope* env, KalvorEnvelope** envelope, KalvorBlock* body,
                    KalvorBlock** block) {
    if (ret) {
        KalvorEnvelopeRelease(env);
        return ret;
    }
    *envelope = env;
    if (block) *block = body;
    return 0;
}

}  // namespace sample_helpers
