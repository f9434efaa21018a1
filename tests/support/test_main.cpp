/*
 * Runs every test with the configuration and cache folders pointed into a fresh temporary
 * directory, which is removed after the run.
 */
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    // Tests never write into the user's configuration or cache folders.
    std::string home = (std::filesystem::temp_directory_path() / "echotrap-test-XXXXXX").string();
    // If mkdtemp fails, both variables keep their inherited values.
    if (mkdtemp(home.data()) != nullptr) {
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
