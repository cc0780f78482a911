// SPDX-License-Identifier: MIT
// Code page throughput: decoding ~100 MB of 936 and 1252 text the way the readers do
// (one value at a time) and encoding it back to 936 the way the HTML writer does (one
// line at a time), beside glibc's iconv converting the same bytes in one call.
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/text/CodePage.h"
#include "export/Encode936.h"

using namespace morvela::text;
namespace encode936 = morvela::exporting::encode936;

namespace {

constexpr size_t kTarget = 100u << 20;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(const char* what, size_t bytes, double secs) {
    std::printf("%-52s %8.1f MB/s  (%.0f MB in %.3f s)\n", what, bytes / secs / 1e6, bytes / 1e6, secs);
}

// Values like those of Chinese tables: names and addresses in GB2312 with digits and
// Latin letters between them, 4 to 40 bytes each.
std::vector<std::string> makeValues() {
    std::mt19937 rng(42);
    std::vector<std::string> values;
    size_t total = 0;
    while (total < kTarget) {
        std::string v;
        const int n = 2 + static_cast<int>(rng() % 19);
        for (int i = 0; i < n; ++i) {
            if (rng() % 4 == 0) {
                v += static_cast<char>('0' + rng() % 10);
                v += static_cast<char>('A' + rng() % 26);
            } else {
                v += static_cast<char>(0xB0 + rng() % 0x28);
                v += static_cast<char>(0xA1 + rng() % 0x5E);
            }
        }
        total += v.size();
        values.push_back(std::move(v));
    }
    return values;
}

double iconvSeconds(const char* to, const char* from, const char* in, size_t inSize, size_t outSize) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    std::vector<char> out(outSize);
    const auto t = std::chrono::steady_clock::now();
    char* src = const_cast<char*>(in);
    size_t left = inSize;
    char* dst = out.data();
    size_t room = out.size();
    while (left > 0) {
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) {
            if (left == 0 || room == 0) break;
            ++src;  // skip what it cannot convert
            --left;
        }
    }
    const double s = seconds(t);
    iconv_close(cd);
    return s;
}

}  // namespace

int main() {
    const auto values = makeValues();
    std::string all;
    for (const auto& v : values) all += v;
    const size_t bytes = all.size();

    // Decode value by value into a reused buffer, as a reader fills a Value.
    const CodePage* cp936 = CodePage::get(936);
    std::u16string text;
    size_t units = 0;
    auto t = std::chrono::steady_clock::now();
    for (const auto& v : values) {
        text.clear();
        cp936->decode(v, text);
        units += text.size();
    }
    report("936 decode, per value", bytes, seconds(t));

    std::u16string whole;
    whole.reserve(bytes);
    t = std::chrono::steady_clock::now();
    cp936->decode(all, whole);
    report("936 decode, one buffer", bytes, seconds(t));

    const double iconvDecode = iconvSeconds("UTF-16LE", "GBK", all.data(), all.size(), all.size() * 2 + 16);
    if (iconvDecode > 0) report("iconv GBK -> UTF-16LE, one buffer (yardstick)", bytes, iconvDecode);

    // Encode line by line into one buffer, as the writer fills a part.
    std::string out;
    constexpr size_t kLine = 200;
    out.resize(whole.size() * encode936::kMaxBytesPerUnit);
    char* d = out.data();
    t = std::chrono::steady_clock::now();  // the room is made before the clock starts
    for (size_t i = 0; i < whole.size(); i += kLine)
        d = encode936::fromUtf16Le(whole.data() + i, std::min(kLine, whole.size() - i), false, d);
    out.resize(static_cast<size_t>(d - out.data()));
    const double encodeSecs = seconds(t);
    report("936 encode with references, per 200-unit line", out.size(), encodeSecs);
    if (out != all) std::printf("round trip FAILED\n");

    const double iconvEncode = iconvSeconds("GBK", "UTF-16LE", reinterpret_cast<const char*>(whole.data()),
                                            whole.size() * 2, whole.size() * 2 + 16);
    if (iconvEncode > 0) report("iconv UTF-16LE -> GBK, one buffer (yardstick)", bytes, iconvEncode);

    // 1252: every byte one character.
    const CodePage* cp1252 = CodePage::get(1252);
    t = std::chrono::steady_clock::now();
    for (const auto& v : values) {
        text.clear();
        cp1252->decode(v, text);
        units += text.size();
    }
    report("1252 decode, per value", bytes, seconds(t));
    std::printf("(%zu values, %zu units decoded)\n", values.size(), units);
    return out == all ? 0 : 1;
}
