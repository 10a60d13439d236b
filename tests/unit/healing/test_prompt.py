"""The first prompt and the retry prompt, exactly."""

from __future__ import annotations

import pytest

from vornex_framework.core.locator_repair import LocatorRepair

CONTEXT = dict(
    failed_selector="#login-btn",
    element_name="login_button",
    action_context="click",
    step_text='When I click on "Entrar"',
    scenario_name="Inicio de sesión válido",
    feature_name="Login",
    page_url="http://127.0.0.1:8000/login?next=/home",
    page_title="Acceso",
    html_content='<form><button id="enter">Entrar</button></form>',
)

PLAIN_PROMPT_LINES = [
    'Eres un experto en automatización de pruebas con Playwright. Un selector ha fallado y necesito que analices el HTML actual de la página para encontrar el selector correcto.',
    '',
    '',
    '',
    '## CONTEXTO DE LA PRUEBA',
    '',
    '- **Feature:** Login',
    '- **Escenario:** Inicio de sesión válido',
    '- **Paso actual:** When I click on "Entrar"',
    '- **Acción deseada:** click',
    '- **Nombre del elemento en el POM:** login_button',
    '- **URL actual:** http://127.0.0.1:8000/login?next=/home',
    '- **Título de la página:** Acceso',
    '- **¿Es Salesforce?**: No',
    '',
    '## SELECTOR QUE FALLÓ',
    '',
    '```',
    '#login-btn',
    '```',
    '',
    '## INSTRUCCIONES CRÍTICAS',
    '',
    '1. Analiza el HTML de la página que te proporciono abajo.',
    '2. Basándote en el CONTEXTO DE LA PRUEBA (nombre del elemento, acción deseada, paso del test), identifica cuál es el elemento correcto en el HTML.',
    '3. Genera UN SOLO selector CSS o XPath que localice ese elemento de forma precisa y ÚNICA.',
    '4. ⚠️ **CRÍTICO**: El selector DEBE encontrar exactamente 1 elemento (no cero, no múltiples).',
    '5. El selector debe ser lo más específico posible para evitar falsos positivos y ambigüedad.',
    '6. Prioriza selectores por: id > data-testid > aria-label > XPath específico > clase única.',
    '7. NO inventes elementos. Si no encuentras un elemento que corresponda al contexto, responde SOLO con: NO_MATCH',
    '',
    '## REGLAS CRÍTICAS',
    '',
    '- ⚠️ El selector DEBE corresponder exactamente al objetivo de la prueba. No selecciones elementos ambiguos.',
    '- ⚠️ Si el selector puede encontrar múltiples elementos, es INVÁLIDO. Debe ser único.',
    '- Considera el nombre del elemento "login_button" como pista de qué se busca.',
    '- La acción "click" te indica qué tipo de elemento es:',
    '  - "click" → botón, link, elemento interactuable',
    '  - "fill" → input, textarea, campo de entrada',
    '  - "select" → select, dropdown, elemento con opciones',
    '- Si hay ambigüedad entre varios elementos, elige el que mejor corresponda al contexto del escenario.',
    '- En Salesforce, prioriza selectores con atributos de prueba (data-testid, aria-label) sobre clases dinámicas.',
    '',
    '## HTML ACTUAL DE LA PÁGINA',
    '',
    '```html',
    '<form><button id="enter">Entrar</button></form>',
    '```',
    '',
    '## RESPUESTA',
    '',
    'Responde ÚNICAMENTE con el selector (CSS o XPath), sin explicaciones, sin comillas, sin formato markdown. Solo el selector en una línea.',
    'Si es XPath, debe empezar con // o /',
    'Si es CSS, debe ser un selector CSS válido.',
    'Si es ambiguo o no encuentras exactamente 1 elemento, responde: NO_MATCH',
]

SALESFORCE_SECTION_LINES = [
    '',
    '## INSTRUCCIONES ESPECIALES PARA SALESFORCE',
    '',
    'Salesforce usa Lightning Web Components con características especiales:',
    '1. **Shadow DOM**: Los elementos pueden estar dentro de web components con shadow DOM',
    '   - Usa atributos data-testid, aria-label cuando estén disponibles',
    '   - Busca elementos con namespaces force:* o atributos slds-*',
    '   ',
    '2. **Selectores recomendados en Salesforce** (en orden de preferencia):',
    '   - data-testid="..." (más confiable)',
    '   - aria-label="..." (visible para usuarios y IA)',
    '   - role="..." con aria-label (combinados)',
    '   - Clases slds-* combinadas con role (NO solo clases dinámicas)',
    '   - XPath específico si es necesario',
    '   ',
    '3. **Selectores a EVITAR en Salesforce**:',
    '   - ❌ Clases dinámicas como "slds-button__text" solas',
    '   - ❌ IDs generados automáticamente (force-id-2847, etc.)',
    '   - ❌ Selectores vagos que pueden match múltiples componentes',
    '   - ❌ XPath muy genérico que sea ambiguo',
    '   ',
    '4. **CRÍTICO - Unicidad del selector**:',
    '   - El selector DEBE encontrar exactamente 1 elemento, no más',
    '   - Si hay varios botones similares, el selector debe distinguir el correcto',
    '   - Usa aria-label o data-testid para resolver ambigüedad',
    '',
]

REJECTED_SECTION_LINES = [
    '',
    '## ⚠️ SELECTORES YA INTENTADOS (TODOS FALLARON)',
    '',
    'Los siguientes selectores fueron sugeridos previamente pero NO funcionaron:',
    '',
    '  1. `#a` → ❌ x',
    '',
    '**IMPORTANTE:** NO repitas ninguno de estos selectores. Necesito una alternativa DIFERENTE.',
    'Analiza el HTML más cuidadosamente. Tal vez el elemento:',
    '- Tiene un ID o clase diferente al esperado',
    '- Está dentro de un iframe o shadow DOM',
    '- Usa un atributo name, placeholder, aria-label u otro identificador',
    '- Requiere un XPath más específico',
    '',
]

PLAIN_PROMPT = "\n".join(PLAIN_PROMPT_LINES)
SALESFORCE_SECTION = "\n".join(SALESFORCE_SECTION_LINES)
HEADING = "## HTML ACTUAL DE LA PÁGINA"
INTRO_END = "encontrar el selector correcto.\n\n"


def rejected_section(lines):
    head = "\n".join(REJECTED_SECTION_LINES[:5]) + "\n"
    tail = "\n".join(REJECTED_SECTION_LINES[6:])
    return head + "".join(lines) + tail


@pytest.fixture
def repair(clean_env):
    return LocatorRepair()


def test_plain_page_prompt(repair):
    prompt = repair._build_prompt(**CONTEXT)
    assert prompt == PLAIN_PROMPT
    # fixed text, "No", and the context texts (element name and action twice)
    inserted = sum(len(v) for v in CONTEXT.values()) + len("login_button") + len("click")
    assert len(prompt) == 2180 + 2 + inserted
    assert "correcto.\n\n\n\n## CONTEXTO DE LA PRUEBA" in prompt


def salesforce_prompt(url):
    expected = PLAIN_PROMPT.replace(INTRO_END, INTRO_END + SALESFORCE_SECTION, 1)
    expected = expected.replace(
        "**¿Es Salesforce?**: No", "**¿Es Salesforce?**: Sí, aplicar reglas especiales"
    )
    return expected.replace(CONTEXT["page_url"], url)


@pytest.mark.parametrize(
    "url",
    [
        "https://acme.lightning.force.com/lightning/page/home",
        "https://ACME.LIGHTNING.FORCE.COM/one/one.app",
        "https://acme.my.salesforce.com/001/o",
        "http://127.0.0.1:8000/login?back=https://login.salesforce.com",
    ],
)
def test_salesforce_address_prompt(repair, url):
    prompt = repair._build_prompt(**dict(CONTEXT, page_url=url))
    assert prompt == salesforce_prompt(url)
    assert len(SALESFORCE_SECTION) == 1158


@pytest.mark.parametrize("url", ["https://example.com/force", "https://lightning.example.com", ""])
def test_other_addresses_are_not_salesforce(repair, url):
    assert "**¿Es Salesforce?**: No\n" in repair._build_prompt(**dict(CONTEXT, page_url=url))


def test_retry_prompt_with_two_rejected_selectors(repair):
    attempts = [
        {"selector": "#enter-btn", "reason": "0 elementos encontrados en la página"},
        {"selector": "button.primary", "reason": "3 elementos encontrados (ninguno visible/interactuable)"},
    ]
    prompt = repair._build_retry_prompt(**CONTEXT, failed_attempts=attempts)
    section = rejected_section(
        [
            "  1. `#enter-btn` → ❌ 0 elementos encontrados en la página\n",
            "  2. `button.primary` → ❌ 3 elementos encontrados (ninguno visible/interactuable)\n",
        ]
    )
    assert prompt == PLAIN_PROMPT.replace(HEADING, section + "\n" + HEADING)
    listed = sum(len(str(i + 1)) + len(a["selector"]) + len(a["reason"]) for i, a in enumerate(attempts))
    assert len(prompt) - len(PLAIN_PROMPT) == 465 + 12 * 2 + listed + 1
    assert prompt.index("  2. `button.primary`") > prompt.index("  1. `#enter-btn`")


def test_retry_prompt_with_no_attempts_keeps_headings_and_hints(repair):
    prompt = repair._build_retry_prompt(**CONTEXT, failed_attempts=[])
    assert prompt == PLAIN_PROMPT.replace(HEADING, rejected_section([]) + "\n" + HEADING)


def test_retry_items_inserted_as_text(repair):
    prompt = repair._build_retry_prompt(**CONTEXT, failed_attempts=[{"reason": 7, "selector": None, "x": 1}])
    assert "  1. `None` → ❌ 7\n" in prompt


def test_heading_inside_a_context_text_gets_the_section_too(repair):
    html = "<h2>## HTML ACTUAL DE LA PÁGINA</h2>"
    prompt = repair._build_retry_prompt(**dict(CONTEXT, html_content=html), failed_attempts=[])
    assert prompt.count("## ⚠️ SELECTORES YA INTENTADOS") == 2
    assert "<h2>" + rejected_section([]) + "\n## HTML ACTUAL DE LA PÁGINA</h2>" in prompt


def test_retry_prompt_builds_on_the_instance_prompt(repair):
    class Short(LocatorRepair):
        def _build_prompt(self, **kwargs):
            assert list(kwargs) == list(CONTEXT)
            return "BASE"

    prompt = Short()._build_retry_prompt(**CONTEXT, failed_attempts=[])
    assert prompt == "BASE\n" + rejected_section([])


@pytest.mark.parametrize("name", list(CONTEXT))
def test_context_texts_must_be_text(repair, name):
    with pytest.raises(TypeError, match=f"^{name} must be str, not NoneType$"):
        repair._build_prompt(**dict(CONTEXT, **{name: None}))
    with pytest.raises(TypeError, match=f"^{name} must be str, not int$"):
        repair._build_retry_prompt(**dict(CONTEXT, **{name: 3}), failed_attempts=[])


@pytest.mark.parametrize(
    "attempts, error",
    [
        ((), TypeError),
        ({"selector": "a", "reason": "b"}, TypeError),
        (None, TypeError),
        ([{"selector": "#a"}], KeyError),
        ([{"reason": "r"}], KeyError),
    ],
)
def test_failed_attempts_refused(repair, attempts, error):
    with pytest.raises(error):
        repair._build_retry_prompt(**CONTEXT, failed_attempts=attempts)


def test_arguments_by_position(repair):
    assert repair._build_prompt(*CONTEXT.values()) == PLAIN_PROMPT
