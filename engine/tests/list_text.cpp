// Transfer lists as text, for messages and golden files.
#include <cstring>
#include <sstream>

#include "engine/src/transfer_list.h"
#include "engine/tests/fixture.h"

namespace savelane::testing {

std::string describeList(std::string_view bytes) {
    std::ostringstream out;
    ListReader reader(bytes);
    ListRecord r;
    while (!reader.atEnd()) {
        if (!reader.next(r)) {
            out << "damaged at " << reader.position() << "\n";
            break;
        }
        switch (r.kind) {
            case ListRecord::Kind::Header: out << r.letter << " " << r.text << "\n"; break;
            case ListRecord::Kind::Folder: out << r.letter << int(r.status) << " " << r.text << "\n"; break;
            case ListRecord::Kind::File: {
                char head[48];
                std::snprintf(head, sizeof head, "v %02X %d %.0f ", unsigned(r.attributes), int(r.compare), r.size);
                out << head << r.text << "\n";
                break;
            }
            case ListRecord::Kind::End: out << "e\n"; break;
        }
    }
    return out.str();
}

}  // namespace savelane::testing
