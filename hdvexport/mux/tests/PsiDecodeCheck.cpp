// Decodes the PAT and the PMT of a transport stream with an independent PSI
// decoder and prints what it found, one item a line, and any error the
// decoder reports; exits non-zero when either table is missing.

// The library's headers lean on these being included first.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pmt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct State {
    dvbpsi_t* pmtDecoder = nullptr;
    int pmtPid = -1;
    bool patSeen = false;
    bool pmtSeen = false;
};

// The decoder's complaints (a CRC mismatch among them) are printed for the
// caller to find; the callback carries no context of ours.
void onMessage(dvbpsi_t*, const dvbpsi_msg_level_t level, const char* msg) {
    if (level == DVBPSI_MSG_ERROR) std::printf("error: %s\n", msg);
}

void onPmt(void* data, dvbpsi_pmt_t* pmt) {
    auto* s = static_cast<State*>(data);
    if (!s->pmtSeen) {
        std::printf("PMT program %u pcr_pid 0x%04x\n", pmt->i_program_number, pmt->i_pcr_pid);
        for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next) {
            std::printf("es type 0x%02x pid 0x%04x\n", es->i_type, es->i_pid);
        }
    }
    s->pmtSeen = true;
    dvbpsi_pmt_delete(pmt);
}

void onPat(void* data, dvbpsi_pat_t* pat) {
    auto* s = static_cast<State*>(data);
    if (!s->patSeen) {
        std::printf("PAT ts_id %u\n", pat->i_ts_id);
        for (dvbpsi_pat_program_t* p = pat->p_first_program; p; p = p->p_next) {
            std::printf("program %u pid 0x%04x\n", p->i_number, p->i_pid);
            if (p->i_number != 0 && s->pmtPid < 0) {
                s->pmtPid = p->i_pid;
                s->pmtDecoder = dvbpsi_new(&onMessage, DVBPSI_MSG_ERROR);
                dvbpsi_pmt_attach(s->pmtDecoder, p->i_number, &onPmt, s);
            }
        }
    }
    s->patSeen = true;
    dvbpsi_pat_delete(pat);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s stream.ts\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> ts{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    State state;
    dvbpsi_t* patDecoder = dvbpsi_new(&onMessage, DVBPSI_MSG_ERROR);
    dvbpsi_pat_attach(patDecoder, &onPat, &state);
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = ts.data() + at;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        if (pid == 0) dvbpsi_packet_push(patDecoder, p);
        if (state.pmtDecoder && pid == state.pmtPid) dvbpsi_packet_push(state.pmtDecoder, p);
    }
    dvbpsi_pat_detach(patDecoder);
    dvbpsi_delete(patDecoder);
    if (state.pmtDecoder) {
        dvbpsi_pmt_detach(state.pmtDecoder);
        dvbpsi_delete(state.pmtDecoder);
    }
    if (!state.patSeen || !state.pmtSeen) return 1;
    return 0;
}
