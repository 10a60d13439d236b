// LocatorRepair: trying a suggested selector on the live page before the healing loop uses it.
// A selector must find at least one element; with several matches the first visible one of the
// first two is chosen (reported through `_verified_nth_index`), and on Salesforce Lightning pages
// a single match must also be unique and interactable.

#include "locator_repair/locator_repair.hpp"

namespace py = pybind11;

namespace vx::lr {
namespace {

// Only the first two matches are probed for visibility, whatever the count.
constexpr long long kVisibilityProbes = 2;
const char *const kBodyClassScript = "() => document.body.className";
// An element without a disabled property gives undefined, which counts as enabled. One that is not
// rendered, such as with display none, has offsetHeight 0 and fails.
const char *const kInteractableScript = "el => !el.disabled && el.offsetHeight > 0";

// No match gives False, one match leaves the verdict to _verify_single_element, and two or more
// give True with an index to use. The index is not touched when nothing matches, so it has meaning
// only together with a True result.
py::object verify_selector(py::object self, py::object page, py::object selector) {
    // Stands outside the guarded body, so a wrong argument type reaches the caller as an error and
    // is not reported as a rejected selector.
    require_str(selector, "selector");
    py::object result = py::bool_(false);
    guarded(
        [&] {
            // A Playwright locator is lazy: it queries the page again at each use. A malformed
            // selector therefore usually shows up at count, and the matches can change between the
            // count and the probes.
            py::object locator = page.attr("locator")(selector);
            py::object count = page_read(page, [&] { return locator.attr("count")(); });
            if (count.equal(py::int_(0))) {
                say_log("warning", cat({py::str("SELF_HEALING: Selector '"), selector,
                                        py::str("' encontró 0 elementos. Rechazando.")}));
                return;
            }
            if (count.equal(py::int_(1))) {
                // Looked up on the instance, so an override is honoured. The return inside this
                // lambda leaves only the guarded body; the verdict travels through result.
                result = self.attr("_verify_single_element")(page, selector, locator);
                return;
            }
            say_log("info",
                    cat({py::str("SELF_HEALING: Selector '"), selector, py::str("' encontró "), count,
                         py::str(" elementos. Intentando con elementos visibles/interactuables...")}));
            // At least two matches remain at this point, so 7 matches give min(7, 2) = 2 and the
            // indexes 0 and 1 are tried. The minimum starts to matter if the probe limit is raised
            // above 2.
            long long probes = std::min(count.cast<long long>(), kVisibilityProbes);
            for (long long i = 0; i < probes; ++i) {
                py::object match = locator.attr("nth")(i);
                // A return inside the quiet lambda cannot leave the loop, so this flag carries the
                // outcome out. It is set as the last step: a failure before that leaves it false
                // and the next match is tried.
                bool chosen = false;
                // A probe that fails only moves on to the next match.
                quietly([&] {
                    if (!holds(page_read(page, [&] { return match.attr("is_visible")(); }))) return;
                    // Stored zero-based, as nth expects it, while the log line shows i + 1.
                    self.attr("_verified_nth_index") = py::int_(i);
                    say_log("info",
                            cat({py::str("SELF_HEALING: Usando elemento #"), py::int_(i + 1), py::str(" de "),
                                 count, py::str(" (primer visible/interactuable)")}));
                    chosen = true;
                });
                if (chosen) {
                    result = py::bool_(true);
                    return;
                }
            }
            // None of the probed matches was seen visible: the first one is used all the same.
            self.attr("_verified_nth_index") = py::int_(0);
            say_log("warning", cat({py::str("SELF_HEALING: Ningún elemento visible de "), count,
                                    py::str(". Usando el primero como fallback.")}));
            // True despite the warning. With 3 matches of which only the third is visible, both
            // probes miss and index 0 is reported.
            result = py::bool_(true);
        },
        [&](py::str err, const py::object &) {
            say_log("error", cat({py::str("SELF_HEALING: Error verificando selector '"), selector,
                                  py::str("': "), err}));
            // A failure handed to this handler counts as a rejection, so a selector that could not
            // be checked is not taken as verified.
            result = py::bool_(false);
        });
    return result;
}

py::object verify_single_element(py::object self, py::object page, py::object selector, py::object locator) {
    // Clears an index left by an earlier selector with several matches. It comes before the
    // Salesforce branch so that both routes start without one.
    self.attr("_verified_nth_index") = py::none();
    if (holds(self.attr("_is_salesforce_page")(page)))
        return self.attr("_validate_salesforce_selector")(page, locator);
    // Two flags keep apart "not visible" and "not known": only a probe that succeeded and said no
    // leads to a rejection.
    bool visible = false;
    bool probed =
        guarded([&] { visible = holds(page_read(page, [&] { return locator.attr("is_visible")(); })); },
                [&](py::str err, const py::object &) {
                    say_log("debug", cat({py::str("SELF_HEALING: No se pudo verificar visibilidad: "), err}));
                });
    // When visibility cannot be learned the selector is given the benefit of the doubt.
    if (!probed || visible) return py::bool_(true);
    say_log("warning", cat({py::str("SELF_HEALING: Selector '"), selector,
                            py::str("' encontró elemento pero NO es visible.")}));
    return py::bool_(false);
}

// A failed read leaves the answer false, and the selector then goes through the ordinary
// visibility check instead of the strict one.
bool is_salesforce_page(py::object /*self*/, py::object page) {
    bool salesforce = false;
    quietly([&] {
        // The address is tried first because a match there spares a read of the live page.
        if (is_salesforce_address(page.attr("url").attr("lower")())) {
            salesforce = true;
            return;
        }
        py::object body_class = page_read(page, [&] { return page.attr("evaluate")(kBodyClassScript); });
        // The type test comes first, so lower is not called on a value that is not a str. A body
        // class such as "Slds-Scope" is lowered and matches; an empty one does not.
        salesforce = py::isinstance<py::str>(body_class) && holds(body_class) &&
                     body_class.attr("lower")().contains(py::str("slds"));
    });
    return salesforce;
}

bool validate_salesforce_selector(py::object /*self*/, py::object page, py::object locator) {
    bool valid = false;
    guarded(
        [&] {
            // Counted again although the caller has already seen one match: the page may have
            // changed since, and this method can also be called directly. Zero matches are refused
            // by the same test as two.
            py::object count = page_read(page, [&] { return locator.attr("count")(); });
            if (!count.equal(py::int_(1))) {
                say_log("warning",
                        cat({py::str("SELF_HEALING (Salesforce): El selector no es único en Salesforce ("),
                             count, py::str(" elementos encontrados). Rechazando.")}));
                return;
            }
            // Starts true, so a probe that fails leaves the selector accepted; only a completed
            // probe can reject it. A failed count is treated the other way and ends as False.
            bool interactable = true;
            guarded(
                [&] {
                    interactable =
                        holds(page_read(page, [&] { return locator.attr("evaluate")(kInteractableScript); }));
                },
                [&](py::str err, const py::object &) {
                    say_log("debug",
                            cat({py::str("SELF_HEALING: No se pudo validar interactuabilidad: "), err}));
                });
            if (!interactable) {
                say_log(
                    "warning",
                    py::str(
                        "SELF_HEALING (Salesforce): El selector encontró elemento pero NO es interactuable "
                        "(podría estar deshabilitado o hidden)."));
                return;
            }
            // Set as the last step, so the early returns and an error in the outer body leave the
            // answer false.
            valid = true;
        },
        [&](py::str err, const py::object &) {
            say_log("error", cat({py::str("SELF_HEALING (Salesforce): Error validando selector: "), err}));
        });
    return valid;
}

Registrar r_verify(kMethods, "_verify_selector", [](py::object cls) {
    add_method(cls, "_verify_selector", &verify_selector,
               "Verifica que el selector sugerido encuentre un elemento utilizable en la página",
               py::arg("page"), py::arg("selector"));
});
// The registered name must equal the string that _verify_selector looks up on the instance; the
// compiler cannot check that link.
Registrar r_single(kMethods, "_verify_single_element", [](py::object cls) {
    add_method(cls, "_verify_single_element", &verify_single_element,
               "Verifica un selector que encontró exactamente un elemento", py::arg("page"),
               py::arg("selector"), py::arg("locator"));
});
Registrar r_salesforce(kMethods, "_is_salesforce_page", [](py::object cls) {
    add_method(cls, "_is_salesforce_page", &is_salesforce_page,
               "Detecta si la página es de Salesforce Lightning", py::arg("page"));
});
// The bool result is converted to a Python bool, which _verify_single_element returns unchanged as
// its own verdict.
Registrar r_validate(kMethods, "_validate_salesforce_selector", [](py::object cls) {
    add_method(cls, "_validate_salesforce_selector", &validate_salesforce_selector,
               "Validación estricta en Salesforce: elemento único e interactuable", py::arg("page"),
               py::arg("locator"));
});

}  // namespace
}  // namespace vx::lr
