/*
 * Checks text::SystemLibrary, which loads a shared library by name and fills a table of function
 * pointers through a callback that hands each member and symbol name to a SymbolResolver.
 * available() reports whether loading and every lookup worked. When they did not, api() is
 * expected to throw SystemLibraryMissing with a Chinese message naming the library and what was
 * missing. The last test expects the fill to run once when several threads first use a table
 * together.
 */
#include "text/systemlibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Table the fill callback sets; the pointer stays null until resolved.
struct ZlibApi
{
    const char *(*zlibVersion)() = nullptr;
};

void fillZlib(text::SymbolResolver &r, ZlibApi &api)
{
    r(api.zlibVersion, "zlibVersion");
}

TEST(SystemLibrary, ResolvesFunctionsOfAnInstalledLibrary)
{
    const text::SystemLibrary<ZlibApi> lib("libz.so.1", QStringLiteral("压缩"), fillZlib);
    ASSERT_TRUE(lib.available());
    EXPECT_STRNE(lib.api().zlibVersion(), "");
}

TEST(SystemLibrary, MissingLibraryOrFunctionIsReportedInChinese)
{
    struct Case { const char *soname; const char *function; const char *inMessage; };
    // One case lacks the library, the other has it but lacks the function; the message must name
    // the missing one.
    for (const Case &c : {Case{"libquillon-absent.so.9", "zlibVersion", "libquillon-absent.so.9"},
                          Case{"libz.so.1", "quillon_absent_function", "quillon_absent_function"}}) {
        SCOPED_TRACE(c.soname);
        struct Api { void (*f)() = nullptr; };
        // The fill lambda captures nothing, so it reads the case's name through this static.
        static const char *function;
        function = c.function;
        const text::SystemLibrary<Api> lib(c.soname, QStringLiteral("导出文件"),
                                           [](text::SymbolResolver &r, Api &api) { r(api.f, function); });
        EXPECT_FALSE(lib.available());
        try {
            lib.api();
            ADD_FAILURE() << "no error";
        } catch (const text::SystemLibraryMissing &e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.startsWith(QStringLiteral("无法导出文件：系统库“%1”不能加载")
                                            .arg(QString::fromLatin1(c.soname))))
                << e.what();
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.inMessage))) << e.what();
        }
    }
}

// Threads asking at once all get the one complete table.
TEST(SystemLibrary, FirstUseFromSeveralThreadsLoadsOnce)
{
    static std::atomic<int> fills{0};
    auto table = []() -> const ZlibApi & {
        // A function-local static is initialised once even when threads race to it, so fills
        // should reach exactly 1.
        static const text::SystemLibrary<ZlibApi> lib("libz.so.1", QStringLiteral("压缩"),
                                                     [](text::SymbolResolver &r, ZlibApi &api) {
                                                         ++fills;
                                                         fillZlib(r, api);
                                                     });
        return lib.api();
    };
    std::vector<std::thread> threads;
    std::atomic<int> complete{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (table().zlibVersion)
                ++complete;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(fills.load(), 1);
    EXPECT_EQ(complete.load(), 8);
}

} // namespace
