// The CardDAV client's memory against a server that floods it (bench/dav_flood.py): one
// case a run, so that the run's peak (GNU time's "Maximum resident set size") is the
// case's. bench/dav_memory.sh runs every case.
//
//   bench_dav_memory multiget URL   8 answers in flight of 240 cards of 1 MB each
//   bench_dav_memory large URL      8 answers in flight of 2 cards of 40 MB each
//   bench_dav_memory listing URL    a listing of 1,000,000 cards, their hrefs and ETags kept
//   bench_dav_memory changes URL    the same by sync-collection, as a first sync asks
//   bench_dav_memory huge URL       a hostile listing of 11,000,000 cards (2 GB) without a
//                                   sync token, asked as a first sync asks: by
//                                   sync-collection, else by PROPFIND
//   bench_dav_memory photo URL [MOST]  one card holding a 100 MB photo, refused unless
//                                      the cap on a card's size is raised to MOST bytes
#include "platform/sysutils.h"
#include "dav/dav.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_dav_memory multiget|large|listing|changes|huge|photo URL [MOST]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string root = argv[2];
    dav::Options options;
    options.url = root;
    if (argc > 3)
        options.maxCardBytes = std::atoll(argv[3]);
    dav::Client client(options);
    const std::string book = root + "/" + kind + "/book/";
    long long items = 0;
    long long bytes = 0;
    try {
        if (kind == "listing") {
            const std::vector<dav::Item> listed = client.list(book);
            items = listed.size();
        } else if (kind == "changes") {
            const std::optional<dav::Changes> changes = client.changesSince(root + "/listing/book/", "");
            items = changes ? changes->changed.size() : -1;
        } else if (kind == "huge") {
            const std::optional<dav::Changes> changes = client.changesSince(book, "");
            items = changes ? changes->changed.size() : client.list(book).size();
        } else {
            std::vector<std::string> hrefs;
            const int count = kind == "photo" ? 1 : 8000;
            for (int k = 0; k < count; ++k)
                hrefs.push_back("/" + kind + "/book/c" + std::to_string(k) + ".vcf");
            client.fetch(book, hrefs, [&](dav::Item&& item) {
                ++items;
                bytes += item.card.size();
            });
        }
    } catch (const Exception& e) {
        std::printf("refused after %d requests: %s\n", client.requests(), e.Message().c_str());
        return 1;
    }
    std::printf("%lld items, %lld bytes of cards, %d requests\n", items, bytes, client.requests());
    return 0;
}
