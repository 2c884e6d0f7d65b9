/*
 * Adds the place of a failure to the error being handled and throws it on. A bare throw inside a
 * try block recovers the current exception, and the catch clauses pick its kind and build a new
 * one with a longer message. Nested calls therefore put the outermost place first.
 */
#include "lib/common/errors.h"

namespace corvane {

// Must run while an exception is being handled; without one the bare throw ends the program.
void rethrow_with_context(const std::string& where) {
  const std::string prefix = where + ": ";
  // Most derived kinds first, so each keeps its kind and its fields.
  try {
    throw;
  } catch (const PoseEmptyError&) {
    throw;
  } catch (const JsonParseError& e) {
    throw JsonParseError(prefix + e.what(), e.line(), e.column());
  } catch (const MissingPointError& e) {
    throw MissingPointError(e.key(), prefix + e.what());
  } catch (const KeyError& e) {
    throw KeyError(e.key(), prefix + e.what());
  } catch (const MissingMemberError& e) {
    throw MissingMemberError(e.member(), prefix + e.what());
  } catch (const FileNotFoundError& e) {
    throw FileNotFoundError(prefix + e.what());
  } catch (const OSError& e) {
    throw OSError(prefix + e.what());
  } catch (const ValueError& e) {
    throw ValueError(prefix + e.what());
  } catch (const TypeError& e) {
    throw TypeError(prefix + e.what());
  } catch (const IndexError& e) {
    throw IndexError(prefix + e.what());
  } catch (const ZeroDivisionError& e) {
    throw ZeroDivisionError(prefix + e.what());
  } catch (const NotImplementedError& e) {
    throw NotImplementedError(prefix + e.what());
  } catch (const UnavailableError& e) {
    throw UnavailableError(prefix + e.what());
  } catch (const RuntimeError& e) {
    throw RuntimeError(prefix + e.what());
  } catch (const Error& e) {
    throw Error(prefix + e.what());
  } catch (const std::bad_alloc&) {
    // Passed on as it is, since building a longer message would itself need memory.
    throw;
  } catch (const std::exception& e) {
    throw RuntimeError(prefix + e.what());
  }
}

}  // namespace corvane
