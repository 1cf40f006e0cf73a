// Linked into every test program as an object, so that it runs before main.
#include "common/test_folder.h"

namespace {
const bool g_private_user_folders = (qv::test::UsePrivateUserFolders(), true);
} // namespace
