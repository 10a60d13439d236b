// LocatorRepair.attempt_heal: asks the AI model for one replacement selector at a time, has each
// suggestion verified on the live page and returns the first that passes. Successes are cached
// per failed selector and page URL; rejected suggestions are remembered under the same key so
// that later calls never verify them again.

#include "locator_repair/locator_repair.hpp"

namespace py = pybind11;

namespace vx::lr {
namespace {

// The reason texts end up in failed_attempts, and from there in the retry prompt and the closing
// report.
const char *const kRejectedEarlier = "ya rechazado en ejecución anterior";
const char *const kNoneFound = "0 elementos encontrados en la página";
// Starts with a blank because rejection_reason puts the count in front: three matches give "3
// elementos encontrados (ninguno visible/interactuable)".
const char *const kSeveralNotUsable = " elementos encontrados (ninguno visible/interactuable)";
const char *const kOneNotUsable = "elemento encontrado pero no visible/interactuable";

// The step's healing context, handed unchanged to the prompts and to every healing-log entry.
struct HealContext {
    // attempt_heal fills these by position and all six have the same type, so a changed order here
    // would still compile and silently swap texts in prompts and log entries.
    py::object failed_selector, element_name, action_context, step_text, scenario_name, feature_name;

    // The keywords of the prompts and of the healing log, in the order those operations name
    // them: the failed selector, then `suggested` (healing log only), then the other five texts.
    py::dict keywords(const py::object *suggested = nullptr) const {
        // A new dict for each call, so the keys that callers add for one prompt or log entry never
        // leak into the next.
        py::dict kw;
        kw["failed_selector"] = failed_selector;
        if (suggested) kw["suggested_selector"] = *suggested;
        kw["element_name"] = element_name;
        kw["action_context"] = action_context;
        kw["step_text"] = step_text;
        kw["scenario_name"] = scenario_name;
        kw["feature_name"] = feature_name;
        return kw;
    }

    py::dict prompt_kwargs(py::object page_url, py::object page_title, py::object html_content) const {
        py::dict kw = keywords();
        kw["page_url"] = page_url;
        kw["page_title"] = page_title;
        kw["html_content"] = html_content;
        return kw;
    }

    // Errors from the Python method propagate: accept calls this before it writes the cache, so a
    // failed log entry leaves the selector uncached.
    void register_healing(py::object self, py::object suggested, py::object page_url, bool success) const {
        py::dict kw = keywords(&suggested);
        kw["page_url"] = page_url;
        kw["success"] = py::bool_(success);
        self.attr("_register_healing")(**kw);
    }
};

// Why the page check turned a suggestion down, from a fresh count of its matches.
py::str rejection_reason(py::object page, py::object suggestion) {
    // Stays 0 when counting raises an ordinary error, which quietly swallows, so such a failure
    // reads as "0 elementos". An interrupt during the count still leaves as KeyboardInterrupt.
    py::object count = py::int_(0);
    quietly(
        [&] { count = page_read(page, [&] { return page.attr("locator")(suggestion).attr("count")(); }); });
    if (count > py::int_(1)) return cat({count, py::str(kSeveralNotUsable)});
    if (count.equal(py::int_(1))) return {kOneNotUsable};
    return {kNoneFound};
}

// listed and closing_report read these two keys, and _build_retry_prompt receives the same dicts,
// so a renamed key has to change in all of them.
py::dict failed_attempt(py::object selector, py::object reason) {
    py::dict item;
    item["selector"] = selector;
    item["reason"] = reason;
    return item;
}

// Compares whole texts with Python equality: "#save" and "button#save" count as two different
// suggestions.
bool listed(const py::list &failed_attempts, const py::object &suggestion) {
    for (py::handle item : failed_attempts)
        if (py::object(item[py::str("selector")]).equal(suggestion)) return true;
    return false;
}

py::object accept(py::object self, py::object page, const HealContext &ctx, const py::object &cache_key,
                  py::object suggestion, long long ai_call_count) {
    // None keeps the suggestion as it is. An index of 2 turns ".btn" into ".btn >> nth=2", while
    // the console line below says #3, because Playwright's nth counts from zero.
    py::object nth_idx = get(self, "_verified_nth_index");
    py::object final_selector =
        nth_idx.is_none() ? suggestion : py::object(cat({suggestion, py::str(" >> nth="), nth_idx}));
    ctx.register_healing(self, final_selector, page.attr("url"), true);
    // Stores the selector with its nth part, since a later cache hit is returned as it stands,
    // without another verification.
    self.attr("_cache")[cache_key] = final_selector;
    if (holds(self.attr("log_suggestions"))) {
        say(py::str("\n🔧 SELF-HEALING ACTIVADO"));
        say(cat({py::str("   Selector original (fallido): "), ctx.failed_selector}));
        say(cat({py::str("   Selector sugerido por IA:    "), final_selector}));
        say(cat({py::str("   Elemento: "), ctx.element_name}));
        say(cat({py::str("   Acción: "), ctx.action_context}));
        if (ai_call_count > 1)
            say(cat({py::str("   🔄 Resuelto en intento #"), py::int_(ai_call_count), py::str(" de IA")}));
        if (!nth_idx.is_none())
            say(cat({py::str("   ℹ️  Múltiples elementos, usando el #"), nth_idx + py::int_(1),
                     py::str(" (visible)")}));
        say(py::str("   ✅ Selector verificado - elemento encontrado e interactuable\n"));
    }
    return final_selector;
}

void closing_report(const HealContext &ctx, const py::list &failed_attempts, long long ai_call_count) {
    say(cat({py::str("\n⚠️ SELF-HEALING: No se encontró selector válido después de "), py::int_(ai_call_count),
             py::str(" intento(s)")}));
    say(cat({py::str("   Original: "), ctx.failed_selector}));
    say(py::str("   Intentos fallidos:"));
    for (py::handle item : failed_attempts)
        say(cat({py::str("     - '"), item[py::str("selector")], py::str("' → "), item[py::str("reason")]}));
    say(py::str("   💡 Sugerencia: Verificar que la página cargó completamente\n"));
}

py::object attempt_heal(py::object self, py::object page, py::object failed_selector, py::object element_name,
                        py::object action_context, py::object step_text, py::object scenario_name,
                        py::object feature_name) {
    // The type checks come before the enabled test, so a wrong argument raises TypeError even when
    // healing is switched off.
    require_str(failed_selector, "failed_selector");
    require_str(element_name, "element_name");
    require_str(action_context, "action_context");
    require_str(step_text, "step_text");
    require_str(scenario_name, "scenario_name");
    require_str(feature_name, "feature_name");
    const HealContext ctx{failed_selector, element_name,  action_context,
                          step_text,       scenario_name, feature_name};

    if (!holds(self.attr("enabled"))) return py::none();

    // Built once, before the loop. The address is read again for prompts and log entries, but
    // results stay filed under the address the page had at this point, even if it navigates
    // meanwhile.
    py::object cache_key = cat({failed_selector, py::str("|"), page.attr("url")});
    py::object cache = self.attr("_cache");
    if (cache.contains(cache_key)) {
        py::object cached = cache[cache_key];
        say_log("info", cat({py::str("SELF_HEALING: Usando selector cacheado: "), cached}));
        return cached;
    }

    if (!holds(self.attr("_get_provider")())) return py::none();
    if (!page_answers(page)) return py::none();

    // The markup is captured once; only the address and title are read again for each prompt.
    py::object html_content = self.attr("_capture_relevant_html")(page);

    py::list failed_attempts;
    // max_retries counts the calls after the first: 2 allows three calls, 0 allows one, and -1
    // allows none, so the loop is skipped and the result is None.
    py::object max_ai_attempts = py::object(self.attr("max_retries")) + py::int_(1);
    say(cat({py::str("   🔍 SELF-HEALING: Buscando selector alternativo (máx "), max_ai_attempts,
             py::str(" intentos con IA)...")}));

    long long ai_call_count = 0;
    // Every attempt counts against the budget, a skipped suggestion included.
    while (py::int_(ai_call_count) < max_ai_attempts) {
        ++ai_call_count;
        // The first round relies on the probe made before the markup was captured. Giving up here
        // returns at once, without the closing report.
        if (ai_call_count > 1 && !page_answers(page)) return py::none();
        py::object page_url = page.attr("url");
        py::object page_title = page_read(page, [&] { return page.attr("title")(); });
        py::dict kw = ctx.prompt_kwargs(page_url, page_title, html_content);
        py::object prompt;
        // Empty only in the first round: each path back to the top of the loop has either appended
        // an entry or found the suggestion already listed.
        if (failed_attempts.empty()) {
            prompt = self.attr("_build_prompt")(**kw);
        } else {
            kw["failed_attempts"] = failed_attempts;
            prompt = self.attr("_build_retry_prompt")(**kw);
        }
        say(cat({py::str("   🤖 Llamada IA #"), py::int_(ai_call_count), py::str("...")}));

        py::object suggestion = self.attr("_call_gemini")(prompt);
        // _call_gemini gives None for NO_MATCH, for text that fails the selector test and for a
        // provider error alike, so any of these ends the loop with attempts left unused.
        if (!holds(suggestion)) {
            say(py::str("   ❌ IA no pudo sugerir un selector"));
            break;
        }
        say(cat({py::str("   💡 IA sugiere: "), suggestion}));

        // Nothing is appended for a repeat, so the retry prompt and the report name each selector
        // once.
        if (listed(failed_attempts, suggestion)) {
            say(py::str("   ⚠️ IA repitió el mismo selector, pidiendo otro..."));
            continue;
        }
        // Maps the cache key to a list of rejected selectors. It lives on self, so it outlasts
        // this call, unlike failed_attempts.
        py::object remembered = self.attr("_failed_suggestions");
        if (remembered.contains(cache_key) && remembered[cache_key].contains(suggestion)) {
            say(py::str("   ⚠️ Selector ya fue rechazado anteriormente, pidiendo otro..."));
            // Listed although it was not verified now, so that the next prompt tells the model
            // about it and a repeat is caught by listed.
            failed_attempts.append(failed_attempt(suggestion, py::str(kRejectedEarlier)));
            continue;
        }

        // The model call may have taken long. A page that stopped answering ends healing here,
        // before the suggestion could be recorded as rejected and skipped by later calls.
        if (!page_answers(page)) return py::none();
        if (holds(self.attr("_verify_selector")(page, suggestion)))
            return accept(self, page, ctx, cache_key, suggestion, ai_call_count);

        py::str reason = rejection_reason(page, suggestion);
        failed_attempts.append(failed_attempt(suggestion, reason));
        say(cat({py::str("   ❌ Rechazado: "), reason}));
        if (!remembered.contains(cache_key)) remembered[cache_key] = py::list();
        remembered[cache_key].attr("append")(suggestion);
        ctx.register_healing(self, suggestion, page.attr("url"), false);
        // Not printed after the last allowed attempt, when no further call follows.
        if (py::int_(ai_call_count) < max_ai_attempts) say(py::str("   🔄 Pidiendo alternativa a IA..."));
    }

    // Reached when the budget is used up or the model gave nothing. If the very first call gave
    // nothing, the list is empty and no report is printed.
    if (holds(self.attr("log_suggestions")) && !failed_attempts.empty())
        closing_report(ctx, failed_attempts, ai_call_count);
    return py::none();
}

}  // namespace

// False means an ordinary failure with the driver still running, and callers then give up with
// None. Errors outside the Exception family pass through.
bool page_answers(py::handle page) {
    try {
        probe_renderer(page);
        return true;
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e)) throw;
        // Has to come before the warning and the return of false: an interrupt inside a browser
        // call shows as an ordinary error, and would otherwise pass for a page that does not
        // answer.
        stop_if_interrupted();
        if (driver_ended(page)) throw;
        say_log("warning", cat({py::str("SELF_HEALING: La página no responde, se abandona la reparación: "),
                                error_text(e)}));
        return false;
    }
}

namespace {

// Whatever healing hands back, the step's next call goes to the page's driver: when that driver
// ended meanwhile (while the AI model was asked, say), that call would spin for ever, so the
// step gets Playwright's closed-target error instead.
py::object attempt_heal_checked(py::object self, py::object page, py::object failed_selector,
                                py::object element_name, py::object action_context, py::object step_text,
                                py::object scenario_name, py::object feature_name) {
    // page is copied while the other arguments are moved, because the driver check below still
    // needs it.
    py::object healed = attempt_heal(self, page, std::move(failed_selector), std::move(element_name),
                                     std::move(action_context), std::move(step_text),
                                     std::move(scenario_name), std::move(feature_name));
    // Covers each normal return, a cached selector and None included; an error from attempt_heal
    // skips it.
    check_driver(page);
    return healed;
}

Registrar r_heal(kMethods, "attempt_heal", [](py::object cls) {
    // The last three default to empty text and not None, which require_str would refuse.
    add_method(
        cls, "attempt_heal", &attempt_heal_checked,
        "Intenta reparar un selector fallido con un selector sugerido por IA y verificado en la página",
        py::arg("page"), py::arg("failed_selector"), py::arg("element_name"), py::arg("action_context"),
        py::arg("step_text") = "", py::arg("scenario_name") = "", py::arg("feature_name") = "");
});

}  // namespace
}  // namespace vx::lr
