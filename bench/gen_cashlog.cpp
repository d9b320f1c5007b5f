// Writes a cash-server log like the iiko cash server's AtolFiscalRegister log:
// lines of several registers with their FN, driver answers and receipts with
// Russian text, `size` bytes in all, then one line naming `last_serial`.
//   zerlin_gen_cashlog <file> <size in MiB> <last_serial> <last_fn>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <file> <size MiB> <last serial> <last fn>\n", argv[0]);
    return 2;
  }
  // The shift turns MiB into bytes: 2 becomes 2097152. Text that is not a number gives 0, and the
  // file then holds just the closing line.
  const unsigned long long size = std::strtoull(argv[2], nullptr, 10) << 20;
  // Binary mode keeps the written "\r\n" as it is; text mode on Windows would add a second "\r".
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  // Each row is serial, FN, model. While `last_serial` is none of these serials, it is named in
  // the closing line alone, and a search for it has to read the whole file.
  const char* registers[][3] = {
      {"00106700000001", "9960440300123451", "АТОЛ 30Ф"},
      {"00106700000002", "9960440300123452", "АТОЛ 20Ф"},
      {"00106700000003", "7281440500123453", "АТОЛ 55Ф"},
      {"00106700000004", "7380440700123454", "АТОЛ Sigma 10"},
      {"00106700000005", "9961440300123455", "АТОЛ 91Ф"},
  };
  const char* goods[] = {"Капучино 0,3 л", "Круассан с миндалём", "Салат «Цезарь»", "Вода минеральная 0,5",
                         "Борщ с говядиной", "Пельмени домашние"};
  std::vector<char> buf(4u << 20);
  std::size_t used = 0;
  unsigned long long written = 0, n = 0;
  unsigned seed = 12345;
  // A linear congruential generator with a fixed seed: it steps the seed, wrapping at 32 bits, and
  // returns 15 of its upper bits, 0 to 32767. Where one snprintf call draws several numbers, the
  // compiler chooses the order of the draws.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  // Counting the bytes still in the buffer stops the loop at the first line that reaches `size`,
  // so these lines exceed it by less than one line.
  while (written + used < size) {
    // snprintf returns the full length even for text it had to cut, and that length is later the
    // memcpy count. Every format with its longest values must therefore fit in 512 bytes, with two
    // bytes for each Cyrillic letter.
    char line[512];
    int len;
    const unsigned ms = static_cast<unsigned>(n % 1000), sec = static_cast<unsigned>(n / 7 % 60),
                   min = static_cast<unsigned>(n / 420 % 60), hour = static_cast<unsigned>(8 + n / 25200 % 14);
    const auto& r = registers[rnd() % 5];
    // Two of the five values give a status line, so about 40% of the lines pair a serial with its
    // FN.
    switch (rnd() % 5) {
      case 0:
      case 1:
        len = std::snprintf(line, sizeof line,
                            "2024-05-01 %02u:%02u:%02u,%03u [%u] INFO  AtolFiscalRegister - Статус ККТ получен: "
                            "serialNumber=%s, model=%s, fnNumber=%s, смена открыта, чеков за смену %u\r\n",
                            hour, min, sec, ms, 10 + rnd() % 20, r[0], r[2], r[1], rnd() % 400);
        break;
      case 2:
        len = std::snprintf(line, sizeof line,
                            "2024-05-01 %02u:%02u:%02u,%03u [%u] INFO  AtolFiscalRegister - Печать чека продажи "
                            "№%u: «%s» x%u, сумма %u,%02u руб., оплата картой\r\n",
                            hour, min, sec, ms, 10 + rnd() % 20, rnd(), goods[rnd() % 6], 1 + rnd() % 3,
                            50 + rnd() % 3000, rnd() % 100);
        break;
      case 3:
        len = std::snprintf(line, sizeof line,
                            "2024-05-01 %02u:%02u:%02u,%03u [%u] DEBUG AtolFiscalRegister - Ответ ККТ: команда "
                            "0x%04X выполнена успешно, код ошибки 0, время %u мс\r\n",
                            hour, min, sec, ms, 10 + rnd() % 20, rnd(), rnd() % 900);
        break;
      default:
        len = std::snprintf(line, sizeof line,
                            "2024-05-01 %02u:%02u:%02u,%03u [%u] WARN  AtolFiscalRegister - Документ не передан в "
                            "ОФД %u ч., serialNumber=%s, очередь ФН: %u документов\r\n",
                            hour, min, sec, ms, 10 + rnd() % 20, rnd() % 48, r[0], rnd() % 90);
        break;
    }
    // The buffer is written out before a line that would not fit, so no line is split between the
    // buffer's fillings.
    if (used + static_cast<std::size_t>(len) > buf.size()) {
      std::fwrite(buf.data(), 1, used, out);
      written += used;
      used = 0;
    }
    std::memcpy(buf.data() + used, line, static_cast<std::size_t>(len));
    used += static_cast<std::size_t>(len);
    ++n;
  }
  int len = std::snprintf(buf.data() + used, 512,
                          "2024-05-01 21:59:59,999 [11] INFO  AtolFiscalRegister - Статус ККТ получен: "
                          "serialNumber=%s, model=АТОЛ 30Ф, fnNumber=%s, смена открыта\r\n",
                          argv[3], argv[4]);
  used += static_cast<std::size_t>(len);
  std::fwrite(buf.data(), 1, used, out);
  std::fclose(out);
  return 0;
}
