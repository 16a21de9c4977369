// The shop's files below the build's prefix, as the tests see them.
#pragma once

#include <process.h>

#include <string>

#include "../ShoppingSettings.h"

namespace shop_test {

inline const std::string kSpecFile = SHOPPING_SPEC_FILE;
inline const std::string kStockFile = SHOPPING_STOCK_FILE;
inline const std::string kLogFile = SHOPPING_LOG_FILE;
inline const std::string kKeysFile = SHOPPING_KEYS_FILE;
inline const std::string kKeyDir = KALVOR_PREFIX "/services/Bazaret/keys";
inline const std::string kServicePub = kKeyDir + "/service.pub.pem";
inline const std::string kServiceKey = kKeyDir + "/service.key.pem";
inline const std::string kClientPub = kKeyDir + "/client.pub.pem";
inline const std::string kClientKey = kKeyDir + "/client.key.pem";

// The stock every test starts from.
inline const std::string kStock = "KA-100,25\nKA-220,8\nNL-07,40\nNL-12,15\nTS-K87,12\n";

// Keeps one of the prefix's shop files (the stock file unless told) as it
// was before the test ran, and leaves the shop's folder to the user the
// shop runs as: a file that a run as root made there (the nonce store, say)
// goes to the folder's owner, as whom the stack started by root runs the
// shop.
class FileKeeper {
public:
    explicit FileKeeper(const std::string& path = kStockFile)
        : path_(path), saved_(kalvor_test::read_file(path)) {}
    ~FileKeeper() {
        if (!saved_.empty()) kalvor_test::write_file(path_, saved_);
        kalvor_test::give_to_owner_of(SHOPPING_DATA_DIR, SHOPPING_DATA_DIR);
    }

private:
    std::string path_;
    std::string saved_;
};

}  // namespace shop_test
