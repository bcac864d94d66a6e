// The parameters of a call as Python gives them: a str (or bytes) is a literal, a dict a list of
// subscripts and values in its order, and the other kinds are marked by small types
// (orvel.Reference, orvel.Global, orvel.Stream, orvel.Empty, orvel.Undefined). Texts go to the
// server in its code page, Latin-1.
#pragma once
#include "TrpcbParams.h"

#include <pybind11/pybind11.h>

#include <string>

namespace orvel {

// A parameter of a kind that a plain Python value does not tell.
struct TPyParam {
    TParamType Type = undefined;
    pybind11::object Value;  // str or bytes (reference, stream), dict (global), None
};

// The bytes of a text for the server: a str in Latin-1, bytes as they are. what names the text
// in the errors: TypeError for another type, ValueError for a character outside Latin-1 or a
// zero byte (a request cannot carry one).
std::string ServerBytes(pybind11::handle text, const std::string& what);

// The name of a procedure: 1 to 100 bytes (what the broker keeps of RemoteProcedure).
std::string ProcedureName(pybind11::handle name);

// Fills params, slot i from values[i], for a call of procedure. Raises TypeError for a value of
// a type the protocol has no form for (also a global, empty or stream parameter on a connection
// that may fall back to callback mode, fallsBack, which has no form for them), ValueError for one
// it cannot carry (see ServerBytes; a value or subscript over 999 bytes, an empty subscript, two
// that differ in letter case only, more than 65535 entries or parameters), naming the parameter.
// Nothing is sent.
void FillParams(const std::string& procedure, const pybind11::args& values, TParams& params, bool fallsBack);

// Adds the parameter types to the module.
void AddParamTypes(pybind11::module_& m);

}  // namespace orvel
