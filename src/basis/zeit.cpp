/*
 * Turns time points into RFC 3339 text and reads such text back. Writing asks the platform for the
 * local fields and the zone offset together, so both describe the same instant. Reading checks
 * each field at its fixed position, counts the days by arithmetic and subtracts the written
 * offset, so its result does not depend on the machine's own zone.
 */
#include "basis/zeit.h"

#include <cstdio>
#include <ctime>

namespace tandril::basis {

namespace {

long versatz(std::time_t s, std::tm& lokal) {
#ifdef _WIN32
  // The offset is how far local time runs ahead: read the UTC fields back as local time.
  localtime_s(&lokal, &s);
  std::tm utc{};
  gmtime_s(&utc, &s);
  // Taking over the daylight-saving flag makes mktime apply the same offset: at UTC+2 in summer,
  // 12:00 UTC read as local time lies 7200 seconds before s, so the result is 7200.
  utc.tm_isdst = lokal.tm_isdst;
  return static_cast<long>(s - std::mktime(&utc));
#else
  localtime_r(&s, &lokal);
  return lokal.tm_gmtoff;
#endif
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long tage(long long j, unsigned m, unsigned d) {
  // Years run from March here, so the leap day comes last and does not shift the months before it.
  j -= m <= 2;
  long long era = (j >= 0 ? j : j - 399) / 400;
  unsigned yoe = static_cast<unsigned>(j - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, j is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 -
  // 719468 is 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::string Rfc3339(Zeitpunkt t, bool bruchteile) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps ns from going negative for times before 1970.
  auto sek = floor<seconds>(t);
  long long ns = duration_cast<nanoseconds>(t - sek).count();
  std::time_t s = system_clock::to_time_t(sek);
  std::tm lokal{};
  long off = versatz(s, lokal);
  char puffer[64];
  std::strftime(puffer, sizeof puffer, "%Y-%m-%dT%H:%M:%S", &lokal);
  std::string aus = puffer;
  if (bruchteile && ns > 0) {
    char b[32];
    std::snprintf(b, sizeof b, ".%09lld", ns);
    std::string f = b;
    while (f.back() == '0') f.pop_back();
    aus += f;
  }
  if (off == 0) {
    aus += "Z";
  } else {
    char z = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    std::snprintf(puffer, sizeof puffer, "%c%02ld:%02ld", z, a / 3600, (a % 3600) / 60);
    aus += puffer;
  }
  return aus;
}

std::string Ortszeit(const char* format) {
  std::time_t jetzt = std::time(nullptr);
  std::tm lokal{};
  versatz(jetzt, lokal);
  char puffer[64];
  std::strftime(puffer, sizeof puffer, format, &lokal);
  return puffer;
}

std::optional<Zeitpunkt> LiesRfc3339(std::string_view s) {
  auto ziffern = [&](std::size_t pos, std::size_t n, int& wert) {
    if (pos + n > s.size()) return false;
    wert = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      wert = wert * 10 + (s[i] - '0');
    }
    return true;
  };
  int j, mo, d, h, mi, se;
  // The size test must come before s[4] is read; 20 characters is the shortest form, with Z and no
  // fraction.
  if (!ziffern(0, 4, j) || s.size() < 20 || s[4] != '-' || !ziffern(5, 2, mo) || s[7] != '-' || !ziffern(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !ziffern(11, 2, h) || s[13] != ':' || !ziffern(14, 2, mi) || s[16] != ':' ||
      !ziffern(17, 2, se))
    return std::nullopt;
  static const int monatsTage[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > monatsTage[mo - 1] || h > 23 || mi > 59 || se > 59) return std::nullopt;
  bool schalt = (j % 4 == 0 && j % 100 != 0) || j % 400 == 0;
  if (mo == 2 && d == 29 && !schalt) return std::nullopt;
  std::size_t pos = 19;
  long long ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t anfang = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    std::size_t n = pos - anfang;
    if (n == 0 || n > 9) return std::nullopt;
    for (std::size_t i = anfang; i < pos; ++i) ns = ns * 10 + (s[i] - '0');
    // Scales the fraction to nanoseconds: ".5" gives 5, then eight times ten, so 500000000.
    for (std::size_t i = n; i < 9; ++i) ns *= 10;
  }
  long off = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!ziffern(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !ziffern(pos + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    off = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Local time minus its offset is UTC: 14:05:09+01:00 becomes 13:05:09.
  long long sekunden = tage(j, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400LL + h * 3600LL +
                       mi * 60LL + se - off;
  return Zeitpunkt(std::chrono::duration_cast<Zeitpunkt::duration>(std::chrono::seconds(sekunden) +
                                                                   std::chrono::nanoseconds(ns)));
}

}  // namespace tandril::basis
